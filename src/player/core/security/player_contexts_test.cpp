/*
 * Exercises the runtime's security configuration and the answers script-2 gets through the context
 * table. The first test checks trusted-folder matching directly, then through the sandbox type a
 * table gives to two URLs. The second enters and leaves context scopes on one table, so one
 * answers object replies differently as the current context changes.
 */
#include "player/core/security/player_contexts.h"

#include <gtest/gtest.h>

#include "gc/collector/test_support.h"

namespace tq {
namespace {

class PlayerContextsTest : public testing::CollectorTest {};

TEST_F(PlayerContextsTest, ConfigurationOfTheRuntime) {
  RuntimeSecurityConfiguration config("app-runtime:/tq", "file:///opt/game/");
  // This prefix has no closing slash, so the character after it decides: the bare folder URL ends
  // there and passes, while "trustedX" goes on with a letter and fails.
  config.addTrustedLocation("file:///srv/trusted");
  struct Row {
    const char* url;
    bool trusted;
  } rows[] = {
      {"file:///srv/trusted/m.qpv", true},
      {"file:///srv/trusted", true},
      {"file:///srv/trustedX/m.qpv", false},  // a prefix ends at a separator
      {"file:///srv/trusted/../private/m.qpv", false},
      {"file:///srv/trusted/%2e%2e/private/m.qpv", false},
      {"file:///srv/other/m.qpv", false},
  };
  for (const Row& r : rows) EXPECT_EQ(config.isTrustedLocation(r.url), r.trusted) << r.url;
  // The local-sandbox switch is fixed once read.
  config.setLocalSandbox(false);
  // The first read returns the false just set and fixes it, so the setLocalSandbox(true) that
  // follows has no effect.
  EXPECT_FALSE(config.readLocalSandboxSwitch());
  config.setLocalSandbox(true);
  EXPECT_FALSE(config.readLocalSandboxSwitch());

  RuntimeSecurityConfiguration local("app-runtime:/tq", "");
  // This prefix ends with a slash itself, so a plain prefix match is enough.
  local.addTrustedLocation("file:///srv/trusted/");
  SecurityContextTable table(c(), &local);
  EXPECT_EQ(table.getContextForUrl(ParsedUrl("file:///srv/trusted/m.qpv", nullptr, false), 9, false, 1)->sandboxType(),
            kSandboxLocalTrusted);
  EXPECT_EQ(table.getContextForUrl(ParsedUrl("file:///srv/m.qpv", nullptr, false), 9, false, 1)->sandboxType(),
            kSandboxLocalWithFile);
}

// Plays the player's record of object contexts: two pairs matched by pointer, with null for an
// object in neither.
struct ObjectContexts {
  script2::Script2Object* objects[2];
  SecurityContext* contexts[2];
  static SecurityContext* lookup(void* user, script2::Script2Object* o) {
    auto* self = static_cast<ObjectContexts*>(user);
    for (int i = 0; i < 2; ++i)
      if (self->objects[i] == o) return self->contexts[i];
    return nullptr;
  }
};

TEST_F(PlayerContextsTest, Script2AnswersFollowTheCurrentContexts) {
  RuntimeSecurityConfiguration config("app-runtime:/tq", "");
  SecurityContextTable table(c(), &config);
  SecurityContext* a = table.getContextForUrl(ParsedUrl("http://a.example/m.qpv", nullptr, false), 9, false, 1);
  SecurityContext* a2 = table.getContextForUrl(ParsedUrl("http://a.example/n.qpv", nullptr, false), 9, false, 1);
  SecurityContext* b = table.getContextForUrl(ParsedUrl("http://b.example/m.qpv", nullptr, false), 4, false, 1);
  // Only identities are compared: the objects are never read.
  alignas(8) char storage[2][8];
  // The first object belongs to a2 rather than a, so the access test compares two movies of one
  // host, not a context with itself.
  ObjectContexts objects{{reinterpret_cast<script2::Script2Object*>(storage[0]),
                          reinterpret_cast<script2::Script2Object*>(storage[1])},
                         {a2, b}};
  Script2SecurityAnswers answers(&table, &ObjectContexts::lookup, &objects);
  EXPECT_EQ(answers.scriptContext(), nullptr);
  EXPECT_TRUE(answers.canAccessObject(objects.objects[1], false));  // player-initiated work
  {
    SecurityContextScope scope(&table, a);
    ASSERT_TRUE(answers.scriptContext());
    EXPECT_EQ(answers.scriptContext()->version, 9);
    EXPECT_FALSE(answers.scriptContext()->oldSyntax);
    EXPECT_TRUE(answers.canAccessObject(objects.objects[0], true));   // same domain
    EXPECT_FALSE(answers.canAccessObject(objects.objects[1], true));  // another host
    alignas(8) char loose[8];
    EXPECT_TRUE(answers.canAccessObject(reinterpret_cast<script2::Script2Object*>(loose), true));  // no context
  }
  {
    SecurityContextScope scope(&table, b);
    // Context b was made with version 4, and versions below 5 count as old syntax.
    EXPECT_TRUE(answers.scriptContext()->oldSyntax);
    EXPECT_FALSE(answers.canAccessObject(objects.objects[0], false));
  }
  // Both scopes have ended, so the table must be back to having no current context.
  EXPECT_EQ(table.currentContext(), nullptr);
}

}  // namespace
}  // namespace tq

/*
 * Checks the symbol table, the calls into extension code, the package registry and the descriptor
 * reader, with a small extension linked into the test itself. Its functions record in globals what
 * they were handed and how often they ran, and registration objects enter them in the table before
 * main. The tests drive them by name through StaticNativeExtension or ExtensionPackages and read
 * the globals back, so a test first sets to zero the counters it will compare. The descriptor
 * tests build most of their XML with two helpers and run no extension code.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "player/core/extensions/extension_descriptor.h"
#include "player/core/extensions/extension_packages.h"
#include "player/core/extensions/extension_symbols.h"

namespace tq {
namespace {

// ---- A small extension linked into this test -------------------------------

int gInitializerRuns = 0, gFinalizerRuns = 0, gContextFinalizerRuns = 0;
void* gFinalizedData = nullptr;
TQExtContext gFinalizedContext = nullptr;
const char* gSeenType = nullptr;
void* gSeenData = nullptr;

TQExtValue echo(TQExtContext, void*, uint32_t argc, TQExtValue* argv) { return argc ? argv[0] : 0; }
// Both entries carry the same name; the tests compare only the table's address and its count.
const TQExtNamedFunction kFunctions[] = {{"echo", nullptr, echo}, {"echo", nullptr, echo}};
// Only its address matters: it is the extension data the initializers hand over, which must come
// back unchanged in later calls.
int gData = 7;

// The count has to equal the length of kFunctions, since the bare pointer does not tell a caller
// where the table ends.
void contextInitializer(void* data, const char* type, TQExtContext, uint32_t* count, const TQExtNamedFunction** list) {
  gSeenData = data;
  gSeenType = type;
  *count = 2;
  *list = kFunctions;
}
void contextFinalizer(TQExtContext context) {
  ++gContextFinalizerRuns;
  gFinalizedContext = context;
}
void fullInitializer(void** data, TQExtContextInitializer* ci, TQExtContextFinalizer* cf) {
  ++gInitializerRuns;
  *data = &gData;
  *ci = contextInitializer;
  *cf = contextFinalizer;
}
// Sets no context finalizer, so that a test can check that finalizing such a context calls
// nothing.
void halfInitializer(void** data, TQExtContextInitializer* ci, TQExtContextFinalizer*) {
  *data = &gData;
  *ci = contextInitializer;
}
// Fills its outputs before it throws, so the test can tell that a failed run keeps neither the
// data nor the context initializer.
void throwingInitializer(void** data, TQExtContextInitializer* ci, TQExtContextFinalizer*) {
  *data = &gData;
  *ci = contextInitializer;
  throw std::runtime_error("extension fault");
}
// Leaves a count of 99 for a table of two before it throws. Were that count kept, a caller would
// read past the table, so the test expects 0 and null back.
void throwingContextInitializer(void*, const char*, TQExtContext, uint32_t* count, const TQExtNamedFunction** list) {
  *count = 99;
  *list = kFunctions;
  // An int, not a std::exception: a handler for std::exception alone would let it through.
  throw 3;
}
// Succeeds itself; the fault comes only when a context is initialised.
void throwsInContexts(void**, TQExtContextInitializer* ci, TQExtContextFinalizer*) { *ci = throwingContextInitializer; }
void finalizer(void* data) {
  ++gFinalizerRuns;
  gFinalizedData = data;
}

// Within one source file these objects are constructed from top to bottom, so the order of these
// lines is the order of entry in the table.
TQ_EXTENSION_INITIALIZER("TestFullInit", fullInitializer);
TQ_EXTENSION_FINALIZER("TestFinal", finalizer);
TQ_EXTENSION_INITIALIZER("TestHalfInit", halfInitializer);
TQ_EXTENSION_INITIALIZER("TestThrowingInit", throwingInitializer);
TQ_EXTENSION_INITIALIZER("TestThrowsInContexts", throwsInContexts);
// The form a name takes with hidden symbols: the id, an underscore, then the plain name. The plain
// name is not entered by itself, which the last check of HiddenSymbolsCarryTheIdInFront relies on.
TQ_EXTENSION_INITIALIZER("com.example.hidden_TestHiddenInit", fullInitializer);
// Two names alike in their first 120 bytes: the first entered answers.
#define TQ_NAME_120 "N123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890"
TQ_EXTENSION_INITIALIZER(TQ_NAME_120 "first", fullInitializer);
// Swapped with the line above, this would make a lookup of either name give halfInitializer.
TQ_EXTENSION_INITIALIZER(TQ_NAME_120 "second", halfInitializer);

// Only the id and the two function names vary. An empty fini stands for an extension without a
// finalizer, and the directory follows from the id: "com.a" gives "/bundle/com.a".
ExtensionRecordFields fields(const char* id, const char* init, const char* fini = "") {
  ExtensionRecordFields f;
  f.extensionId = id;
  f.directory = std::string("/bundle/") + id;
  f.platformName = kExtensionPlatformName;
  f.nativeLibrary = "lib.a";
  f.initializerName = init;
  f.finalizerName = fini;
  return f;
}

TEST(ExtensionSymbols, NamesFoundByKindAndOverTheirFirst120Bytes) {
  EXPECT_EQ(findExtensionInitializer("TestFullInit"), &fullInitializer);
  EXPECT_EQ(findExtensionFinalizer("TestFinal"), &finalizer);
  // Each kind is found only as itself.
  EXPECT_EQ(findExtensionFinalizer("TestFullInit"), nullptr);
  EXPECT_EQ(findExtensionInitializer("TestFinal"), nullptr);
  EXPECT_EQ(findExtensionInitializer(""), nullptr);
  EXPECT_EQ(findExtensionInitializer(nullptr), nullptr);
  // One letter short: the comparison takes in the end of a name as well, so a mere prefix is no
  // match.
  EXPECT_EQ(findExtensionInitializer("TestFullIni"), nullptr);
  // Asked for by the second name, the table still answers with the function entered first, as the
  // two differ only beyond the compared bytes.
  EXPECT_EQ(findExtensionInitializer(TQ_NAME_120 "second"), &fullInitializer);
}

// The id goes only in front of a name that is there: id "x" with empty names gives empty symbols,
// not "x_". Otherwise a package without a finalizer would seem to name one.
TEST(ExtensionSymbols, HiddenSymbolsCarryTheIdInFront) {
  struct Case {
    bool hidden;
    const char* id;
    const char* init;
    const char* fini;
    const char* initSymbol;
    const char* finiSymbol;
  };
  const Case cases[] = {
      {false, "com.example.hidden", "TestHiddenInit", "Fin", "TestHiddenInit", "Fin"},
      {true, "com.example.hidden", "TestHiddenInit", "Fin", "com.example.hidden_TestHiddenInit", "com.example.hidden_Fin"},
      {true, "com.example.hidden", "TestHiddenInit", "", "com.example.hidden_TestHiddenInit", ""},
      {true, "x", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.init) + (c.hidden ? " hidden" : ""));
    StaticNativeExtension e(fields(c.id, c.init, c.fini), c.hidden);
    EXPECT_EQ(e.initializerSymbol(), c.initSymbol);
    EXPECT_EQ(e.finalizerSymbol(), c.finiSymbol);
  }
  StaticNativeExtension hidden(fields("com.example.hidden", "TestHiddenInit"), true);
  EXPECT_EQ(hidden.resolveInitializer(), &fullInitializer);
  StaticNativeExtension plain(fields("com.example.hidden", "TestHiddenInit"), false);
  // Without hidden symbols the lookup is for "TestHiddenInit" alone, and the table holds that name
  // only with the id in front.
  EXPECT_EQ(plain.resolveInitializer(), nullptr);
}

TEST(NativeExtensionLibrary, InitializerAndContextFunctionsAsTheyWereHandedOver) {
  gInitializerRuns = gContextFinalizerRuns = 0;
  StaticNativeExtension e(fields("a", "TestFullInit"), false);
  // Comes before the other calls because it collects the data and the two context functions they
  // use.
  ASSERT_TRUE(e.runInitializer());
  EXPECT_EQ(gInitializerRuns, 1);
  EXPECT_EQ(e.extensionData(), &gData);
  uint32_t count = 0;
  const TQExtNamedFunction* list = nullptr;
  // Any distinct address will do as a handle, because the test's functions only store or ignore
  // it.
  auto* handle = reinterpret_cast<TQExtContext>(&count);
  e.callContextInitializer("kind", handle, &count, &list);
  EXPECT_EQ(gSeenData, &gData);
  EXPECT_STREQ(gSeenType, "kind");
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(list, kFunctions);
  e.callContextFinalizer(handle);
  EXPECT_EQ(gContextFinalizerRuns, 1);
  EXPECT_EQ(gFinalizedContext, handle);
}

// A function that is not found or not named counts as nothing to do, not as a failure, so both run
// calls still return true.
TEST(NativeExtensionLibrary, MissingPiecesAreSkippedAndStillCount) {
  gContextFinalizerRuns = gFinalizerRuns = 0;
  // No initializer found: initialised, no data, no functions.
  StaticNativeExtension none(fields("a", "NoSuchInit"), false);
  EXPECT_TRUE(none.runInitializer());
  EXPECT_EQ(none.extensionData(), nullptr);
  uint32_t count = 0;
  const TQExtNamedFunction* list = nullptr;
  none.callContextInitializer("", nullptr, &count, &list);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, nullptr);
  none.callContextFinalizer(nullptr);
  EXPECT_TRUE(none.runFinalizer());
  EXPECT_EQ(gFinalizerRuns, 0);
  // A context initializer without a finalizer: functions, nothing at dispose.
  StaticNativeExtension half(fields("b", "TestHalfInit"), false);
  EXPECT_TRUE(half.runInitializer());
  half.callContextInitializer("", nullptr, &count, &list);
  EXPECT_EQ(count, 2u);
  half.callContextFinalizer(nullptr);
  EXPECT_EQ(gContextFinalizerRuns, 0);
  // The finalizer gets the extension data.
  StaticNativeExtension fin(fields("c", "TestFullInit", "TestFinal"), false);
  // The finalizer is handed what this run stored; without it there would be no &gData to pass on.
  fin.runInitializer();
  EXPECT_TRUE(fin.runFinalizer());
  EXPECT_EQ(gFinalizerRuns, 1);
  EXPECT_EQ(gFinalizedData, &gData);
}

// A C++ exception out of extension code never unwinds into the runtime.
TEST(NativeExtensionLibrary, ExtensionFaultsAreCaughtAtTheCall) {
  StaticNativeExtension thrower(fields("a", "TestThrowingInit"), false);
  EXPECT_FALSE(thrower.runInitializer());
  EXPECT_EQ(thrower.extensionData(), nullptr);
  EXPECT_EQ(thrower.contextInitializer(), nullptr);
  StaticNativeExtension contexts(fields("b", "TestThrowsInContexts"), false);
  EXPECT_TRUE(contexts.runInitializer());
  uint32_t count = 0;
  const TQExtNamedFunction* list = nullptr;
  contexts.callContextInitializer("", nullptr, &count, &list);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, nullptr);
}

TEST(ExtensionPackages, RegistrationInitialisationAndFinalizers) {
  gFinalizerRuns = 0;
  {
    // The inner block ends the registry's life before the last check, since the finalizers run in
    // its destructor.
    ExtensionPackages packages;
    ExtensionRecord* first = packages.registerExtension(fields("com.a", "TestFullInit", "TestFinal"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->state(), ExtensionState::kRegistered);
    EXPECT_FALSE(first->isDynamic());
    EXPECT_FALSE(first->inAppDescriptor());
    // The same id again keeps the first record.
    auto again = fields("com.a", "Other");
    again.directory = "/elsewhere";
    // Refused for its id alone: the different directory and initializer make no difference, and
    // the first record's directory is checked below.
    EXPECT_EQ(packages.registerExtension(again), nullptr);
    EXPECT_EQ(packages.registerExtension(fields("", "X")), nullptr);
    EXPECT_EQ(packages.size(), 1u);
    EXPECT_EQ(packages.findExtension("com.a")->directory(), "/bundle/com.a");
    EXPECT_EQ(packages.findExtension("com.b"), nullptr);
    EXPECT_EQ(packages.findExtension(nullptr), nullptr);
    ExtensionRecord* failing = packages.registerExtension(fields("com.b", "TestThrowingInit"));
    // Of the three packages, com.a has a finalizer, com.b fails to initialise and com.c names no
    // finalizer, which leaves one finalizer run in all.
    ExtensionRecord* absent = packages.registerExtension(fields("com.c", "NoSuchInit"));
    EXPECT_TRUE(packages.initializeExtension(*first));
    EXPECT_FALSE(packages.initializeExtension(*failing));
    EXPECT_EQ(failing->state(), ExtensionState::kInitializationFailed);
    EXPECT_TRUE(packages.initializeExtension(*absent));
    // Refused registrations take no place: com.a, com.b and com.c sit at 0, 1 and 2.
    EXPECT_EQ(packages.at(2), absent);
    EXPECT_EQ(packages.at(3), nullptr);
  }
  // Only the initialised package with a finalizer ran it, once.
  EXPECT_EQ(gFinalizerRuns, 1);
}

// ---- Descriptors -------------------------------------------------------------

std::string descriptor(const std::string& platforms, const std::string& id = "com.example.ext") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<extension xmlns=\"http://ns.kelvo.com/zoa/extension/3.5\">\n  <id>" +
         id + "</id>\n  <versionNumber>1.2.3</versionNumber>\n  <platforms>" + platforms +
         "</platforms>\n</extension>\n";
}

// The library's name is derived from the platform's: "iPhone-ARM" gives "libiPhone-ARM.a". An
// empty deployment puts the three elements straight under <platform>.
std::string platform(const std::string& name, const std::string& deployment = "applicationDeployment",
                     const std::string& init = "Init") {
  std::string inner = "<nativeLibrary>lib" + name + ".a</nativeLibrary><initializer>" + init +
                      "</initializer><finalizer>Fin</finalizer>";
  if (!deployment.empty()) inner = "<" + deployment + ">" + inner + "</" + deployment + ">";
  return "<platform name=\"" + name + "\">" + inner + "</platform>";
}

TEST(ExtensionDescriptor, ReadsTheFieldsOfEveryPlatform) {
  const ExtensionDescriptor d =
      readExtensionDescriptor(descriptor(platform("default", "deviceDeployment") + platform("iPhone-ARM") +
                                         "<platform name=\"bare\"><nativeLibrary>x</nativeLibrary></platform>"));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.namespaceUri, "http://ns.kelvo.com/zoa/extension/3.5");
  EXPECT_EQ(d.extensionId, "com.example.ext");
  EXPECT_EQ(d.versionNumber, "1.2.3");
  // Ends the test when the count is off, because the lines below index into the vector.
  ASSERT_EQ(d.platforms.size(), 3u);
  EXPECT_FALSE(d.platforms[0].appDeployed);
  EXPECT_TRUE(d.platforms[1].appDeployed);
  EXPECT_EQ(d.platforms[1].nativeLibrary, "libiPhone-ARM.a");
  EXPECT_EQ(d.platforms[1].initializerName, "Init");
  EXPECT_EQ(d.platforms[1].finalizerName, "Fin");
  // Neither deployment element: not application-deployed, no finalizer.
  EXPECT_FALSE(d.platforms[2].appDeployed);
  EXPECT_EQ(d.platforms[2].finalizerName, "");
  // Prefixes do not matter: elements are read by their local names.
  const ExtensionDescriptor p = readExtensionDescriptor(
      "<z:extension xmlns:z=\"urn:z\"><z:id>p</z:id><z:platforms><z:platform name=\"iPhone-ARM\">"
      "<z:applicationDeployment><z:initializer>I</z:initializer></z:applicationDeployment></z:platform>"
      "</z:platforms></z:extension>");
  ASSERT_TRUE(p.ok) << p.error;
  // The prefix z on the element makes the reader look for xmlns:z instead of xmlns.
  EXPECT_EQ(p.namespaceUri, "urn:z");
  ASSERT_EQ(p.platforms.size(), 1u);
  // The initializer sits one level down, in the deployment element. It counts because the reader
  // asks whether a platform is open, not which element is the parent.
  EXPECT_EQ(p.platforms[0].initializerName, "I");
  EXPECT_TRUE(p.platforms[0].appDeployed);
}

TEST(ExtensionDescriptor, PlatformChoice) {
  struct Case {
    std::vector<const char*> names;
    // The expected index into names, or -1 when no entry fits.
    int chosen;
  };
  const Case cases[] = {
      {{"default", "iPhone-ARM"}, 1},
      {{"iPhone-ARM", "default"}, 0},
      {{"default", "iPhone-ARM", "default"}, 1},
      {{"default", "Android-ARM", "default"}, 2},
      {{"iPhone-ARM", "iPhone-ARM"}, 0},
      {{"Android-ARM"}, -1},
      {{"iphone-arm", "Default"}, -1},  // names are case-sensitive
      {{}, -1},
  };
  for (const Case& c : cases) {
    // Goes through the XML reader instead of filling the entries by hand, so the expected indexes
    // also depend on the reader keeping document order.
    std::string platforms;
    for (const char* n : c.names) platforms += platform(n);
    const ExtensionDescriptor d = readExtensionDescriptor(descriptor(platforms));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(chooseExtensionPlatform(d.platforms), c.chosen) << platforms;
  }
}

TEST(ExtensionDescriptor, DamagedAndHostileDescriptorsAreRefused) {
  std::string deep;
  // <extension> is the first open element, so the 64th <a> is the 65th and ends the read; the
  // 99,936 after it are never reached.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  std::string big = descriptor(platform("iPhone-ARM"));
  // The spaces go in before the root's end tag, where XML allows them, so size alone can be the
  // reason for the refusal.
  big.insert(big.rfind("</extension>"), std::string(10 << 20, ' '));
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  // Each text is meant to fail at one check. The NUL case passes the length 7, as a string built
  // without one would stop at the NUL. In the crossed case </platforms> meets an open <id>, and
  // the message for a mismatch is the same as for an end tag with nothing open.
  const Case cases[] = {
      {"empty", "", "empty"},
      {"white space", " \n\t ", "empty"},
      {"10 MB", big, "larger than 1 MB"},
      {"nested 10^5 deep", "<extension>" + deep + "</extension>", "nested deeper than 64 elements"},
      {"NUL in the id", descriptor(platform("iPhone-ARM"), std::string("com.a\0b", 7)), "not text (a NUL byte)"},
      {"invalid UTF-8 in the id", descriptor(platform("iPhone-ARM"), "com.\xC3\x28"), "not UTF-8"},
      {"overlong UTF-8", descriptor(platform("iPhone-ARM"), "\xC0\xAF"), "not UTF-8"},
      {"surrogate in UTF-8", descriptor(platform("iPhone-ARM"), "\xED\xA0\x80"), "not UTF-8"},
      {"truncated UTF-8", descriptor(platform("iPhone-ARM")) + "\xE2\x82", "not UTF-8"},
      {"a DTD", "<!DOCTYPE extension [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><extension><id>&x;</id></extension>",
       "a document type declaration"},
      {"unclosed", "<extension><id>a</id>", "malformed XML: <extension> is not closed"},
      {"crossed", "<extension><id>a</platforms></extension>", "malformed XML: </platforms> closes nothing open"},
      {"two roots", "<extension/><extension/>", "malformed XML: a second root element"},
      {"text only", "just text", "text outside the root element"},
      {"bad tag", "<extension><id a=\"1></extension>", "malformed XML"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExtensionDescriptor d = readExtensionDescriptor(c.text);
    EXPECT_FALSE(d.ok);
    // Compares only the start of the message, since for the bad tag a byte position follows. With
    // position 0, rfind can match nowhere but at the front.
    EXPECT_EQ(d.error.rfind(c.error, 0), 0u) << d.error;
    EXPECT_TRUE(d.platforms.empty());
  }
}

TEST(ExtensionDescriptor, ManyPlatformsAndPlatformsOutsideTheirList) {
  std::string many;
  // p0 to p999 take the indexes 0 to 999, so "default" lands at 1000, and with no "iPhone-ARM" in
  // the list it is the one chosen.
  for (int i = 0; i < 1000; ++i) many += platform("p" + std::to_string(i));
  const ExtensionDescriptor d = readExtensionDescriptor(descriptor(many + platform("default")));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.platforms.size(), 1001u);
  EXPECT_EQ(chooseExtensionPlatform(d.platforms), 1000);
  // A <platform> outside <platforms> belongs to no list.
  const ExtensionDescriptor loose = readExtensionDescriptor("<extension><id>a</id>" + platform("iPhone-ARM") + "</extension>");
  ASSERT_TRUE(loose.ok) << loose.error;
  // The entry is read but dropped at </platform>, because no <platforms> was opened; the document
  // itself is still accepted.
  EXPECT_TRUE(loose.platforms.empty());
  // Entities decode; texts are trimmed.
  const ExtensionDescriptor e = readExtensionDescriptor("<extension><id>\n  a&amp;b  \n</id></extension>");
  ASSERT_TRUE(e.ok) << e.error;
  // The text held &amp; inside line breaks and spaces: the entity becomes a plain &, and only the
  // outer white space goes.
  EXPECT_EQ(e.extensionId, "a&b");
}

}  // namespace
}  // namespace tq

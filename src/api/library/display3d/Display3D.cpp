// The 3D context's texture dispatch and the stage's layer vector.
#include "api/glint/ui/GameInput.h"
#include "api/glint/display/Stage.h"
#include "api/glint/display/StageLayer3D.h"
#include "api/glint/display3D/Context3D.h"
#include "api/glint/display3D/textures/CubeTexture.h"
#include "api/glint/display3D/textures/RectangleTexture.h"
#include "api/glint/display3D/textures/Texture.h"
#include "api/glint/display3D/textures/TextureBase.h"
#include "api/glint/display3D/textures/VideoTexture.h"
#include "bodies/Display.bodies.h"
#include "bodies/Display3D.bodies.h"
#include "api/glint/automation/Configuration.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/script/player_script_core.h"

namespace api::impl {

using api::glint_display::Stage;
using api::glint_display::StageLayer3D;
using api::glint_display3D::Context3D;
using api::glint_display3D_textures::CubeTexture;
using api::glint_display3D_textures::RectangleTexture;
using api::glint_display3D_textures::Texture;
using api::glint_display3D_textures::TextureBase;
using api::glint_display3D_textures::VideoTexture;

// Texture 1, CubeTexture 2, RectangleTexture 3, none 0; another class is
// refused before the native runs.
void Context3D_setRenderToTexture(pc::FrameOf<Context3D>& f, NN<Context3D> self,
                                  TextureBase texture, bool enableDepthAndStencil,
                                  int32_t antiAlias, int32_t surfaceSelector,
                                  int32_t colorOutputIndex) {
  // The class tests take a script value, so the handle is wrapped once for all of them. A null
  // texture matches no class and also skips the error branch, which leaves kind at 0.
  pc::Value t = pc::Value::ofObject(texture.p);
  int32_t kind = 0;
  if (f.is<Texture>(t))
    kind = 1;
  else if (f.is<CubeTexture>(t))
    kind = 2;
  else if (f.is<RectangleTexture>(t))
    kind = 3;
  else if (texture.p) {
    // Built by hand because the message is this fixed text; the trailing 0 is the error's id.
    pc::Value error = f.construct(pc::Value::ofObject(f.classOf<builtin::ArgumentError>().p),
                                  f.str("texture argument not derived from TextureBase (can be "
                                        "Texture, CubeTexture, or if supported, "
                                        "RectangleTexture)"_s),
                                  int32_t(0));
    f.throwValue(error);
  }
  // The texture is passed on typed only as TextureBase, so kind is what carries its class: a
  // CubeTexture arrives with 2, and null with 0.
  self.setRenderToTextureInternal(texture, kind, enableDepthAndStencil, antiAlias, surfaceSelector,
                                  colorOutputIndex);
}

// The native matching the texture's class; a texture of another class is
// ignored without an error.
void Context3D_setTextureAt(pc::FrameOf<Context3D>& f, NN<Context3D> self, int32_t sampler,
                            TextureBase texture) {
  pc::Value t = pc::Value::ofObject(texture.p);
  // Null has to be handled before the class tests, since it would match none of them and the call
  // would be dropped. For sampler 3 and a null texture this becomes setTextureInternal(3,
  // Texture{}), an empty handle of the plain texture type.
  if (!texture.p) return self.setTextureInternal(sampler, Texture{});
  if (f.is<Texture>(t)) return self.setTextureInternal(sampler, f.as<Texture>(t));
  if (f.is<CubeTexture>(t)) return self.setCubeTextureInternal(sampler, f.as<CubeTexture>(t));
  if (f.is<RectangleTexture>(t))
    return self.setRectangleTextureInternal(sampler, f.as<RectangleTexture>(t));
  // Video textures are accepted for sampling here, while Context3D_setRenderToTexture refuses them
  // with an error. This is the last test, so an object that fails it falls off the end and leaves
  // the sampler as it was.
  if (f.is<VideoTexture>(t)) return self.setVideoTextureInternal(sampler, f.as<VideoTexture>(t));
}

// Made with its one layer on first use, then the same vector.
pc::ObjectHandle Stage_get_stageLayers3D(pc::FrameOf<Stage>& f, NN<Stage> self) {
  // The stage's own slot is the cache, and null in it means not made yet. The result is stored
  // before the return below reads the slot, so the first call and later ones hand out the same
  // object and scripts can compare it by identity.
  if (_stageLayers3D(self).isNull()) set__stageLayers3D(self, f.classOf<StageLayer3D>().layersOf(self));
  return _stageLayers3D(self);
}

// --- glint.automation.Configuration -------------------------------------------------

String* Configuration_static_get_testAutomationConfiguration(pc::Frame& f,
                                                             NN<api::glint_automation::Configuration::Class> self) {
  // A core that is not the player's gives null here, which carries through globals to a null
  // result instead of a failed call.
  auto* core = dynamic_cast<tq::PlayerScriptCore*>(f.core());
  tq::CoreGlobals* globals = core ? core->player()->globals() : nullptr;
  // Absent globals and an empty text both read as null, so a script never receives an empty string
  // from this property.
  if (!globals || globals->automationText().empty()) return nullptr;
  return f.core()->internStringUTF8(globals->automationText().c_str());
}

String* Configuration_static_get_deviceConfiguration(pc::Frame& f, NN<api::glint_automation::Configuration::Class> self) {
  return nullptr;
}

void Configuration_static_set_deviceConfiguration(pc::Frame& f, NN<api::glint_automation::Configuration::Class> self,
                                                  String* value) {}

// The dispatcher, then the list of GameInput objects hearing of devices.
void GameInput_ctor(pc::FrameOf<api::glint_ui::GameInput>& f, NN<api::glint_ui::GameInput> self) {
  // The base part is constructed first so that _init works on an object that is already a
  // dispatcher. The null is the dispatcher's optional target argument: without one, the object
  // itself is the target of its events.
  f.superConstruct<api::glint_ui::GameInput::Base>(self, pc::Value::null());
  self._init();
}

}  // namespace api::impl

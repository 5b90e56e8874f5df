// The asset table's test document: every constant constructed twice and
// traced by kind and size, and one picture's twins written apart.
#include "bodies/AssetsDoc.bodies.h"

#include "game/AssetFactory.h"
#include "gamedocs/tq/gamedocs/AssetsDoc.h"

namespace gamedocs::impl {

namespace {

// Its class's base, as the script names it: the kind of the asset.
pc::Value baseName(pc::Frame& f, pc::Value v) {
  // The lookup function belongs to no object, so it is called with null as its receiver. It
  // answers with the qualified name of the direct base as a string.
  return f.callValue(f.getDefinition("kestrel::getQualifiedSuperclassName"_n), pc::Value::null(), v);
}

// Traces one row for an asset class. Two instances are made so that the twins can be compared:
// pictures are also tested for separate pixels, while other kinds give their length. Both
// instances are locals, so the altered pixel matters to this row alone.
void one(pc::Frame& f, pc::Value cls, pc::StrLit name) {
  // A constant that holds no class still gets a row, and the return keeps null away from the
  // construction below.
  if (cls.isNull()) {
    imports::trace(f, "asset"_s, name, "null"_s);
    return;
  }
  pc::Value a = f.construct(f.deref(cls)), b = f.construct(f.deref(cls));
  pc::Value kind = baseName(f, a);
  // Strict equality of two objects is identity, so this is true when the second construction gave
  // a new object and not the first one again.
  const bool distinct = !f.strictEquals(a, b);
  // Strings compare by content here. Just a class directly below Bitmap matches; one with a
  // further class between them takes the length branch.
  if (f.strictEquals(kind, pc::Value::of(f.str("glint.display::Bitmap"_s)))) {
    pc::Value da = f.get(a, "bitmapData"_n), db = f.get(b, "bitmapData"_n);
    // A bitmap can exist without pixel data. Its row ends here, since the size and pixel calls
    // below need a picture.
    if (da.isNull()) {
      imports::trace(f, "asset"_s, name, kind, "no picture"_s);
      return;
    }
    // A pixel written into one copy stays out of its twin.
    const double before = f.toNumber(f.call(db, "getPixel32"_n, 0, 0));
    // The top byte is alpha. With FF the pixel is opaque, so the value can be read back exactly,
    // even where colours are stored multiplied by alpha or the picture has no transparency.
    f.call(da, "setPixel32"_n, 0, 0, 0xFF123456u);
    // Both halves are needed: the twin must keep its old pixel, and the written copy must show the
    // new one, or a write that did nothing would pass. The unsigned literal matters too: as a
    // double it is 4279383126, while the same bits read as a signed number would be negative.
    const bool apart = f.toNumber(f.call(db, "getPixel32"_n, 0, 0)) == before &&
                       f.toNumber(f.call(da, "getPixel32"_n, 0, 0)) == double(0xFF123456u);
    imports::trace(f, "asset"_s, name, kind, f.get(da, "width"_n), f.get(da, "height"_n), distinct, apart);
  } else {
    // Length is read by name, so an asset that is not a bitmap must have such a property. These
    // rows carry one value for size where pictures carry width and height, and have no pixel
    // result.
    imports::trace(f, "asset"_s, name, kind, f.get(a, "length"_n), distinct);
  }
}

}  // namespace

// Runs the rows in the order written, which is the order of the trace, so moving a line moves its
// output. The list is kept by hand: a constant added to the table appears here when a line is
// added for it.
void AssetsDoc_ctor(pc::FrameOf<tq_gamedocs::AssetsDoc>& f, NN<tq_gamedocs::AssetsDoc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // The constants are read from the class object, so no AssetFactory instance is needed for the
  // rows.
  NN<game::AssetFactory::Class> a = f.classOf<game::AssetFactory>();
  // The accessor and the label are written separately and nothing ties them together. When copying
  // a line change both, or the row is traced under another asset's name.
  one(f, a.Img0(), "Img0"_s);
  one(f, a.Img1(), "Img1"_s);
  one(f, a.Img2(), "Img2"_s);
  one(f, a.Img3(), "Img3"_s);
  one(f, a.Img4(), "Img4"_s);
  one(f, a.Img5(), "Img5"_s);
  one(f, a.Img6(), "Img6"_s);
  one(f, a.Img7(), "Img7"_s);
  one(f, a.Img8(), "Img8"_s);
  one(f, a.Img9(), "Img9"_s);
  // The W and R runs repeat the ten names from 0 to 9, so the digits take thirty rows in all.
  one(f, a.Img0W(), "Img0W"_s);
  one(f, a.Img1W(), "Img1W"_s);
  one(f, a.Img2W(), "Img2W"_s);
  one(f, a.Img3W(), "Img3W"_s);
  one(f, a.Img4W(), "Img4W"_s);
  one(f, a.Img5W(), "Img5W"_s);
  one(f, a.Img6W(), "Img6W"_s);
  one(f, a.Img7W(), "Img7W"_s);
  one(f, a.Img8W(), "Img8W"_s);
  one(f, a.Img9W(), "Img9W"_s);
  one(f, a.Img0R(), "Img0R"_s);
  one(f, a.Img1R(), "Img1R"_s);
  one(f, a.Img2R(), "Img2R"_s);
  one(f, a.Img3R(), "Img3R"_s);
  one(f, a.Img4R(), "Img4R"_s);
  one(f, a.Img5R(), "Img5R"_s);
  one(f, a.Img6R(), "Img6R"_s);
  one(f, a.Img7R(), "Img7R"_s);
  one(f, a.Img8R(), "Img8R"_s);
  one(f, a.Img9R(), "Img9R"_s);
  one(f, a.ImgComma(), "ImgComma"_s);
  one(f, a.ImgCommaRed(), "ImgCommaRed"_s);
  one(f, a.ImgCommaGreen(), "ImgCommaGreen"_s);
  one(f, a.ImgDot(), "ImgDot"_s);
  one(f, a.ImgDotRed(), "ImgDotRed"_s);
  one(f, a.ImgDotGreen(), "ImgDotGreen"_s);
  one(f, a.ImgPlus(), "ImgPlus"_s);
  // The minus has red and green companions, as have the comma, the dot and the fraction separator;
  // the plus has none in this list.
  one(f, a.ImgMinus(), "ImgMinus"_s);
  one(f, a.ImgMinusRed(), "ImgMinusRed"_s);
  one(f, a.ImgMinusGreen(), "ImgMinusGreen"_s);
  one(f, a.ImgMultiply(), "ImgMultiply"_s);
  one(f, a.ImgDivide(), "ImgDivide"_s);
  // The EN pair are constants of their own beside ImgMultiply and ImgDivide, and each gets its own
  // row.
  one(f, a.ImgMultiplyEN(), "ImgMultiplyEN"_s);
  one(f, a.ImgDivideEN(), "ImgDivideEN"_s);
  one(f, a.ImgEquals(), "ImgEquals"_s);
  one(f, a.ImgQuestion(), "ImgQuestion"_s);
  one(f, a.ImgBracketLeft(), "ImgBracketLeft"_s);
  one(f, a.ImgBracketRight(), "ImgBracketRight"_s);
  one(f, a.ImgFractionSeparator(), "ImgFractionSeparator"_s);
  one(f, a.ImgFractionSeparatorRed(), "ImgFractionSeparatorRed"_s);
  one(f, a.ImgFractionSeparatorGreen(), "ImgFractionSeparatorGreen"_s);
  // This run goes from 1 to 10, unlike the digit runs above, which go from 0 to 9.
  one(f, a.ImgD1(), "ImgD1"_s);
  one(f, a.ImgD2(), "ImgD2"_s);
  one(f, a.ImgD3(), "ImgD3"_s);
  one(f, a.ImgD4(), "ImgD4"_s);
  one(f, a.ImgD5(), "ImgD5"_s);
  one(f, a.ImgD6(), "ImgD6"_s);
  one(f, a.ImgD7(), "ImgD7"_s);
  one(f, a.ImgD8(), "ImgD8"_s);
  one(f, a.ImgD9(), "ImgD9"_s);
  one(f, a.ImgD10(), "ImgD10"_s);
  // ImgEqual is a different constant from ImgEquals above, and the names ending in 2 likewise
  // stand beside their plain forms; none of these rows is a repeat.
  one(f, a.ImgEqual(), "ImgEqual"_s);
  one(f, a.ImgPlus2(), "ImgPlus2"_s);
  one(f, a.ImgMinus2(), "ImgMinus2"_s);
  one(f, a.ImgQuestion2(), "ImgQuestion2"_s);
  one(f, a.ImgBtn_1(), "ImgBtn_1"_s);
  one(f, a.ImgBtn_2(), "ImgBtn_2"_s);
  one(f, a.ImgBtn_3(), "ImgBtn_3"_s);
  one(f, a.ImgBtn_4(), "ImgBtn_4"_s);
  one(f, a.ImgBtn_5(), "ImgBtn_5"_s);
  one(f, a.ImgBtn_6(), "ImgBtn_6"_s);
  one(f, a.ImgBtn_7(), "ImgBtn_7"_s);
  one(f, a.ImgBtn_8(), "ImgBtn_8"_s);
  one(f, a.ImgBtn_9(), "ImgBtn_9"_s);
  one(f, a.ImgBtn_10(), "ImgBtn_10"_s);
  one(f, a.ImgBtn_11(), "ImgBtn_11"_s);
  one(f, a.ImgBtn_12(), "ImgBtn_12"_s);
  one(f, a.ImgBtn_13(), "ImgBtn_13"_s);
  one(f, a.ImgBtn_14(), "ImgBtn_14"_s);
  one(f, a.ImgBtn_1_H(), "ImgBtn_1_H"_s);
  one(f, a.ImgBtn_2_H(), "ImgBtn_2_H"_s);
  one(f, a.ImgBtn_3_H(), "ImgBtn_3_H"_s);
  one(f, a.ImgBtn_4_H(), "ImgBtn_4_H"_s);
  one(f, a.ImgBtn_5_H(), "ImgBtn_5_H"_s);
  one(f, a.ImgBtn_6_H(), "ImgBtn_6_H"_s);
  one(f, a.ImgBtn_7_H(), "ImgBtn_7_H"_s);
  one(f, a.ImgBtn_8_H(), "ImgBtn_8_H"_s);
  one(f, a.ImgBtn_9_H(), "ImgBtn_9_H"_s);
  one(f, a.ImgBtn_10_H(), "ImgBtn_10_H"_s);
  one(f, a.ImgBtn_11_H(), "ImgBtn_11_H"_s);
  one(f, a.ImgBtn_12_H(), "ImgBtn_12_H"_s);
  one(f, a.ImgBtn_13_H(), "ImgBtn_13_H"_s);
  one(f, a.ImgBtn_14_H(), "ImgBtn_14_H"_s);
  // The disabled run starts at 2, so it has thirteen rows where the plain and _H runs have
  // fourteen.
  one(f, a.ImgBtn_2_Disabled(), "ImgBtn_2_Disabled"_s);
  one(f, a.ImgBtn_3_Disabled(), "ImgBtn_3_Disabled"_s);
  one(f, a.ImgBtn_4_Disabled(), "ImgBtn_4_Disabled"_s);
  one(f, a.ImgBtn_5_Disabled(), "ImgBtn_5_Disabled"_s);
  one(f, a.ImgBtn_6_Disabled(), "ImgBtn_6_Disabled"_s);
  one(f, a.ImgBtn_7_Disabled(), "ImgBtn_7_Disabled"_s);
  one(f, a.ImgBtn_8_Disabled(), "ImgBtn_8_Disabled"_s);
  one(f, a.ImgBtn_9_Disabled(), "ImgBtn_9_Disabled"_s);
  one(f, a.ImgBtn_10_Disabled(), "ImgBtn_10_Disabled"_s);
  one(f, a.ImgBtn_11_Disabled(), "ImgBtn_11_Disabled"_s);
  one(f, a.ImgBtn_12_Disabled(), "ImgBtn_12_Disabled"_s);
  one(f, a.ImgBtn_13_Disabled(), "ImgBtn_13_Disabled"_s);
  one(f, a.ImgBtn_14_Disabled(), "ImgBtn_14_Disabled"_s);
  // The star button has its own five rows: plain and empty each with an _H form, and a single
  // disabled one.
  one(f, a.ImgBtn_Star(), "ImgBtn_Star"_s);
  one(f, a.ImgBtn_Star_H(), "ImgBtn_Star_H"_s);
  one(f, a.ImgBtn_Star_Empty(), "ImgBtn_Star_Empty"_s);
  one(f, a.ImgBtn_Star_Empty_H(), "ImgBtn_Star_Empty_H"_s);
  one(f, a.ImgBtn_Star_Disabled(), "ImgBtn_Star_Disabled"_s);
  one(f, a.ImgBtn_Background(), "ImgBtn_Background"_s);
  one(f, a.ImgStar(), "ImgStar"_s);
  // Counts from 0 to 3, while the ImgYouWonStars run further down starts at 1.
  one(f, a.ImgStars_0(), "ImgStars_0"_s);
  one(f, a.ImgStars_1(), "ImgStars_1"_s);
  one(f, a.ImgStars_2(), "ImgStars_2"_s);
  one(f, a.ImgStars_3(), "ImgStars_3"_s);
  one(f, a.ImgBtn_Info(), "ImgBtn_Info"_s);
  one(f, a.ImgBtn_BackToSelection(), "ImgBtn_BackToSelection"_s);
  one(f, a.ImgBtn_StartDnD(), "ImgBtn_StartDnD"_s);
  one(f, a.ImgBtn_StartTrainer(), "ImgBtn_StartTrainer"_s);
  one(f, a.ImgBtn_StartVoraZiza(), "ImgBtn_StartVoraZiza"_s);
  one(f, a.ImgBtn_StartVivavor(), "ImgBtn_StartVivavor"_s);
  one(f, a.ImgBtn_StartTrickShot(), "ImgBtn_StartTrickShot"_s);
  one(f, a.ImgBtn_StartVirAzid(), "ImgBtn_StartVirAzid"_s);
  one(f, a.ImgBtn_StartMathAttack(), "ImgBtn_StartMathAttack"_s);
  one(f, a.ImgBtnClose(), "ImgBtnClose"_s);
  one(f, a.ImgBtnCloseTop(), "ImgBtnCloseTop"_s);
  one(f, a.ImgBtnSplitTop(), "ImgBtnSplitTop"_s);
  one(f, a.ImgBtnSplitWheelTop(), "ImgBtnSplitWheelTop"_s);
  one(f, a.ImgBtnSplitWheel(), "ImgBtnSplitWheel"_s);
  // A name without the Img prefix changes nothing: the branch taken depends on the class's base,
  // not on how the constant is called.
  one(f, a.BirdSplitWheel(), "BirdSplitWheel"_s);
  one(f, a.ImgBtn_Clock(), "ImgBtn_Clock"_s);
  one(f, a.ImgHint(), "ImgHint"_s);
  one(f, a.ImgBtnBottom(), "ImgBtnBottom"_s);
  one(f, a.ImgBtnPencilTop(), "ImgBtnPencilTop"_s);
  one(f, a.ImgBtnCheckTop(), "ImgBtnCheckTop"_s);
  one(f, a.ImgBtnRecreateLevel(), "ImgBtnRecreateLevel"_s);
  one(f, a.ImgProgressGreen(), "ImgProgressGreen"_s);
  one(f, a.ImgProgressGrey(), "ImgProgressGrey"_s);
  one(f, a.ImgBtn_Restart(), "ImgBtn_Restart"_s);
  one(f, a.ImgYouWonSingleBigStar(), "ImgYouWonSingleBigStar"_s);
  one(f, a.ImgYouWonStars1(), "ImgYouWonStars1"_s);
  one(f, a.ImgYouWonStars2(), "ImgYouWonStars2"_s);
  one(f, a.ImgYouWonStars3(), "ImgYouWonStars3"_s);
  one(f, a.ImgGameLostFace(), "ImgGameLostFace"_s);
  one(f, a.ImgBg(), "ImgBg"_s);
  one(f, a.ImgBgPromo(), "ImgBgPromo"_s);
  one(f, a.ImgBgBottom(), "ImgBgBottom"_s);
  one(f, a.ImgLogo(), "ImgLogo"_s);
  one(f, a.ImgBtnReset(), "ImgBtnReset"_s);
  one(f, a.ImgBtnResetTop1(), "ImgBtnResetTop1"_s);
  one(f, a.ImgBtnResetTop2(), "ImgBtnResetTop2"_s);
  one(f, a.ImgBtnBgSelectLeft(), "ImgBtnBgSelectLeft"_s);
  one(f, a.ImgBtnBgSelectRight(), "ImgBtnBgSelectRight"_s);
  one(f, a.ImgBtnScrollUp(), "ImgBtnScrollUp"_s);
  one(f, a.ImgBtnScrollUpTop(), "ImgBtnScrollUpTop"_s);
  one(f, a.ImgBtnScrollDown(), "ImgBtnScrollDown"_s);
  one(f, a.ImgBtnScrollDownTop(), "ImgBtnScrollDownTop"_s);
  one(f, a.ImgSlingFull(), "ImgSlingFull"_s);
  one(f, a.ImgPhysicsBrick110x12(), "ImgPhysicsBrick110x12"_s);
  one(f, a.ImgPhysicsWheel20(), "ImgPhysicsWheel20"_s);
  one(f, a.Bird(), "Bird"_s);
  one(f, a.BirdInSling(), "BirdInSling"_s);
  // The spelling is the constant's own. The accessor must match the table, and the label follows
  // it so that the trace can be searched for the same name.
  one(f, a.BirdTrjectory(), "BirdTrjectory"_s);
  one(f, a.BirdTrace(), "BirdTrace"_s);
  one(f, a.BirdTrjectory2(), "BirdTrjectory2"_s);
  one(f, a.BirdTrace2(), "BirdTrace2"_s);
  one(f, a.TrickBar(), "TrickBar"_s);
  one(f, a.TrickBarBack(), "TrickBarBack"_s);
  one(f, a.TrickBlocker(), "TrickBlocker"_s);
  one(f, a.ImgSling(), "ImgSling"_s);
  one(f, a.ImgSlingFront(), "ImgSlingFront"_s);
  one(f, a.ImgSlingNew(), "ImgSlingNew"_s);
  one(f, a.ImgTarget(), "ImgTarget"_s);
  one(f, a.ImgTargetTrickShot(), "ImgTargetTrickShot"_s);
  one(f, a.ImgFlyingTarget(), "ImgFlyingTarget"_s);
  // Ten numbered pictures, written out one by one because each accessor is a separate method that
  // a loop index could not select.
  one(f, a.ImgDefence1(), "ImgDefence1"_s);
  one(f, a.ImgDefence2(), "ImgDefence2"_s);
  one(f, a.ImgDefence3(), "ImgDefence3"_s);
  one(f, a.ImgDefence4(), "ImgDefence4"_s);
  one(f, a.ImgDefence5(), "ImgDefence5"_s);
  one(f, a.ImgDefence6(), "ImgDefence6"_s);
  one(f, a.ImgDefence7(), "ImgDefence7"_s);
  one(f, a.ImgDefence8(), "ImgDefence8"_s);
  one(f, a.ImgDefence9(), "ImgDefence9"_s);
  one(f, a.ImgDefence10(), "ImgDefence10"_s);
  one(f, a.ImgExplosionPff(), "ImgExplosionPff"_s);
  one(f, a.ImgExplosionCartCloud(), "ImgExplosionCartCloud"_s);
  one(f, a.ImgExplosionCartSpark(), "ImgExplosionCartSpark"_s);
  one(f, a.ImgExplosionCartFire(), "ImgExplosionCartFire"_s);
  one(f, a.ImgExplosionBaseCloud(), "ImgExplosionBaseCloud"_s);
  one(f, a.ImgExplosionBaseSpark(), "ImgExplosionBaseSpark"_s);
  one(f, a.ImgExplosionBaseFire(), "ImgExplosionBaseFire"_s);
  // For the sound names the row depends on the base as well: a class not directly below Bitmap is
  // traced with its length and without the pixel test.
  one(f, a.SndTrash(), "SndTrash"_s);
  one(f, a.SndPoof(), "SndPoof"_s);
  one(f, a.SndExplosion(), "SndExplosion"_s);
  one(f, a.SndWhoosh(), "SndWhoosh"_s);
  one(f, a.SndClick(), "SndClick"_s);
  one(f, a.SndWon(), "SndWon"_s);
  one(f, a.SndLost(), "SndLost"_s);
  one(f, a.SndSplit(), "SndSplit"_s);
  one(f, a.SndTimeWarpEnabled(), "SndTimeWarpEnabled"_s);
  one(f, a.SndTimeWarp(), "SndTimeWarp"_s);
  one(f, a.SndEndTimeWarp(), "SndEndTimeWarp"_s);
  one(f, a.SndPong(), "SndPong"_s);
  one(f, a.SndStar(), "SndStar"_s);
  one(f, a.SndSuccess(), "SndSuccess"_s);
  // The De and En runs match name for name after the prefix: ten numbers, plus, minus, equals and
  // six successes, nineteen rows each. Keeping them in step makes a gap in one language easy to
  // see.
  one(f, a.DeSnd1(), "DeSnd1"_s);
  one(f, a.DeSnd2(), "DeSnd2"_s);
  one(f, a.DeSnd3(), "DeSnd3"_s);
  one(f, a.DeSnd4(), "DeSnd4"_s);
  one(f, a.DeSnd5(), "DeSnd5"_s);
  one(f, a.DeSnd6(), "DeSnd6"_s);
  one(f, a.DeSnd7(), "DeSnd7"_s);
  one(f, a.DeSnd8(), "DeSnd8"_s);
  one(f, a.DeSnd9(), "DeSnd9"_s);
  one(f, a.DeSnd10(), "DeSnd10"_s);
  one(f, a.DeSndPlus(), "DeSndPlus"_s);
  one(f, a.DeSndMinus(), "DeSndMinus"_s);
  one(f, a.DeSndEquals(), "DeSndEquals"_s);
  one(f, a.DeSndSuccess1(), "DeSndSuccess1"_s);
  one(f, a.DeSndSuccess2(), "DeSndSuccess2"_s);
  one(f, a.DeSndSuccess3(), "DeSndSuccess3"_s);
  one(f, a.DeSndSuccess4(), "DeSndSuccess4"_s);
  one(f, a.DeSndSuccess5(), "DeSndSuccess5"_s);
  one(f, a.DeSndSuccess6(), "DeSndSuccess6"_s);
  one(f, a.EnSnd1(), "EnSnd1"_s);
  one(f, a.EnSnd2(), "EnSnd2"_s);
  one(f, a.EnSnd3(), "EnSnd3"_s);
  one(f, a.EnSnd4(), "EnSnd4"_s);
  one(f, a.EnSnd5(), "EnSnd5"_s);
  one(f, a.EnSnd6(), "EnSnd6"_s);
  one(f, a.EnSnd7(), "EnSnd7"_s);
  one(f, a.EnSnd8(), "EnSnd8"_s);
  one(f, a.EnSnd9(), "EnSnd9"_s);
  one(f, a.EnSnd10(), "EnSnd10"_s);
  one(f, a.EnSndPlus(), "EnSndPlus"_s);
  one(f, a.EnSndMinus(), "EnSndMinus"_s);
  one(f, a.EnSndEquals(), "EnSndEquals"_s);
  one(f, a.EnSndSuccess1(), "EnSndSuccess1"_s);
  one(f, a.EnSndSuccess2(), "EnSndSuccess2"_s);
  one(f, a.EnSndSuccess3(), "EnSndSuccess3"_s);
  one(f, a.EnSndSuccess4(), "EnSndSuccess4"_s);
  one(f, a.EnSndSuccess5(), "EnSndSuccess5"_s);
  one(f, a.EnSndSuccess6(), "EnSndSuccess6"_s);
  // Goes through the same two branches as the rest, so the kind in its row tells what it is built
  // on.
  one(f, a.VectorCollector(), "VectorCollector"_s);
  // The instance is dropped at once; the call is there to run the constructor, which the rows
  // above never needed.
  f.construct<game::AssetFactory>();
  // Reached when the construction returns normally, so this last line also marks that the whole
  // list was run through.
  imports::trace(f, "table made"_s);
}

}  // namespace gamedocs::impl

// GameEngine: the progress model over two local shared objects (the
// configuration shared by the apps of the set, and one progress object
// per app), the selected range and type, the progress table and the star
// totals.
//
// Stored values are checked before they are used: a progress table that
// is not 6 ranges x 4 types x 15 levels x 4 fields of numbers and
// Booleans, star totals that are not 6 x 4 numbers, a range or type outside
// 0-5 / 0-3 and a notation other than 1 or 2 would otherwise end every
// later start in a null or undefined access. Each takes its default, which
// is stored and flushed, and one line says so.
#include "bodies/GameEngine.bodies.h"

#include <cmath>

#include "api/glint/net/SharedObject.h"
#include "game/AppSettings.h"
#include "game/Main.h"
#include "game/views/MainView.h"

namespace game::impl {

using api::glint_net::SharedObject;
using game::AppSettings;
using game::GameEngine;

namespace {

// The shape a stored table must have, indexed as table[range][type][level][field]. The resets
// build their tables from mTaskRanges, mTaskTypes and mTotalNumberOfButtons instead, so both sets
// of sizes must change together, or a table written by a reset is refused when it is next read.
constexpr uint32_t kRanges = 6, kTypes = 4, kLevels = 15, kFields = 4;
// The level types and the fields of a level record.
constexpr int32_t kRegularLevel = 0, kBigStarLevel = 1;
// Positions inside one level record. A record [1, false, 0, n] is a locked big star level with no
// stars that asks for n stars; the literals in resetGameProgress follow this order.
constexpr int32_t kTypeField = 0, kUnlockedField = 1, kStarsField = 2, kStarsToUnlockField = 3;

// The suffix of the progress keys: none for storage suffix 0.
String* key(pc::Frame& f, pc::StrLit base, int32_t suffix) {
  // With base "gameProgress", suffix 0 gives "gameProgress" and suffix 2 gives "gameProgress2", so
  // several sets of progress can lie side by side in one shared object.
  String* k = f.str(base);
  return suffix != 0 ? f.concat(k, f.toString(suffix)) : k;
}
// The suffix is read at each call, so a changed GAME_STORAGE_SUFFIX redirects later reads and
// writes at once, while the tables in the model stay as they are until readStoredTables runs
// again.
String* progressKey(pc::Frame& f, pc::StrLit base) {
  return key(f, base, f.classOf<AppSettings>().GAME_STORAGE_SUFFIX());
}

// Tells an absent entry, which gets its default silently, from one that is present but damaged,
// which is also reported.
bool has(pc::Frame& f, pc::Value data, String* k) { return f.toBoolean(f.call(data, "hasOwnProperty"_n, k)); }

// Whether `v` is an Array of exactly `n` elements.
bool arrayOf(pc::Frame& f, pc::Value v, uint32_t n) {
  // The order matters: the coerce and the length are reached only once the value is known to be an
  // Array.
  return v.isObject() && f.is<builtin::Array>(v) && f.deref(f.coerce<builtin::Array>(v)).length() == n;
}

// A number or a Boolean: what the tables' fields hold.
bool plain(pc::Frame& f, pc::Value v) {
  // Numbers may carry the int or the double tag, so both are accepted; strings, null, undefined
  // and nested arrays are not.
  return v.isInt() || v.isBoolean() || v.tag() == pc::Value::kDoubleTag;
}

// Goes from the outside in and checks the length of each array before indexing it, so a short or
// missing branch ends the walk with false. A whole table has 6 x 4 x 15 x 4 = 1440 fields. Shape
// and kind are judged here, not whether a value makes sense for its field.
bool wholeTable(pc::Frame& f, pc::Value table) {
  if (!arrayOf(f, table, kRanges)) return false;
  for (uint32_t r = 0; r < kRanges; ++r) {
    pc::Value types = f.getIndex(table, r);
    if (!arrayOf(f, types, kTypes)) return false;
    for (uint32_t t = 0; t < kTypes; ++t) {
      pc::Value levels = f.getIndex(types, t);
      if (!arrayOf(f, levels, kLevels)) return false;
      for (uint32_t k = 0; k < kLevels; ++k) {
        pc::Value record = f.getIndex(levels, k);
        if (!arrayOf(f, record, kFields)) return false;
        for (uint32_t i = 0; i < kFields; ++i)
          if (!plain(f, f.getIndex(record, i))) return false;
      }
    }
  }
  return true;
}

// The same walk for the star totals, which have one number per range and type, 24 in all.
bool wholeTotals(pc::Frame& f, pc::Value totals) {
  if (!arrayOf(f, totals, kRanges)) return false;
  for (uint32_t r = 0; r < kRanges; ++r) {
    pc::Value row = f.getIndex(totals, r);
    if (!arrayOf(f, row, kTypes)) return false;
    for (uint32_t t = 0; t < kTypes; ++t)
      if (!plain(f, f.getIndex(row, t))) return false;
  }
  return true;
}

// A whole number from `low` to `high`.
bool within(pc::Frame& f, pc::Value v, double low, double high) {
  // A Boolean passes plain() but would convert to 0 or 1 and pose as a valid choice, so it is
  // turned away first.
  if (!plain(f, v) || v.isBoolean()) return false;
  const double d = f.toNumber(v);
  // For 1 to 2, the values 1 and 2.0 pass, while 1.5 fails the floor test and NaN fails the
  // comparisons.
  return d >= low && d <= high && std::floor(d) == d;
}

// Writes the message and nothing else; storing the default is left to the caller.
void refused(pc::Frame& f, String* k) {
  imports::trace(f, "GameEngine: the stored"_s, k, "is unreadable; its default is stored"_s);
}

// Element i of an array, replaced in place.
void setAt(pc::Frame& f, pc::Value array, int32_t i, pc::Value v) { f.call(array, "splice"_n, i, int32_t(1), v); }

// The array of the given values.
template <class... V>
NN<builtin::Array> arrayOfValues(pc::Frame& f, V... items) {
  // The fold below pushes from left to right, so the order of the arguments is the order of the
  // elements.
  NN<builtin::Array> a = f.construct<builtin::Array>();
  (f.call(a, "push"_n, items), ...);
  return a;
}

// In resetGameProgress the parameter of the same name hides this helper, so the shared object's
// own flush is called there.
void flush(pc::Frame& f, SharedObject so) { f.deref(so).flush(0); }

// The record of `level` in the current range and type.
pc::Value record(pc::FrameOf<GameEngine>& f, NN<GameEngine> self, uint32_t level) {
  // Callers edit the returned array with setAt to change the progress table itself. The level is
  // not checked here and must be 0 to 14; the range and type must already have been set.
  pc::Value types = f.getIndex(pc::Value(self.mGameProgress()), uint32_t(mGameTaskRange(self)));
  return f.getIndex(f.getIndex(types, uint32_t(mGameTaskType(self))), level);
}

// The progress table and the star totals from the store, each taken only in
// its whole shape, else reset to its default: true when either was reset
// (the store is to be flushed).
bool readStoredTables(pc::FrameOf<GameEngine>& f, NN<GameEngine> self, pc::Value data) {
  // The two entries are judged separately, but not symmetrically: resetting the table also resets
  // the totals, so a refused table drops the stored totals too, while refused totals leave the
  // table alone.
  bool reset = false;
  String* k = progressKey(f, "gameProgress"_s);
  if (has(f, data, k) && wholeTable(f, f.getByValue(data, pc::Value::of(k)))) {
    self.set_mGameProgress(f.coerce<builtin::Array>(f.getByValue(data, pc::Value::of(k))));
  } else {
    // A missing key is the normal state of a first start and gives no message.
    if (has(f, data, k)) refused(f, k);
    // Passing false holds back the write to disk; the caller flushes once for both entries when
    // this function returns true.
    GameEngine_resetGameProgress(f, self, false);
    reset = true;
  }
  k = progressKey(f, "totalNumberOfStars"_s);
  if (has(f, data, k) && wholeTotals(f, f.getByValue(data, pc::Value::of(k)))) {
    self.set_mTotalNumberOfStars(f.coerce<builtin::Array>(f.getByValue(data, pc::Value::of(k))));
  } else {
    if (has(f, data, k)) refused(f, k);
    GameEngine_resetTotalNumberOfStars(f, self);
    reset = true;
  }
  return reset;
}

}  // namespace

// The counts and the two lists must be set before initSharedObject, because a missing or damaged
// store makes it run the resets, which loop over them. The configuration object is opened
// afterwards and is independent of the progress object.
void GameEngine_ctor(pc::FrameOf<GameEngine>& f, NN<GameEngine> self, game::Main app) {
  f.superConstruct<builtin::Object>(self);
  self.set_mTotalNumberOfButtons(15);
  // The last of the 15 buttons, counted from 0, is the star level.
  self.set_mStarButtonIndex(14);
  self.set_mTaskTypes(arrayOfValues(f, 0, 1, 2, 3));
  self.set_mTaskRanges(arrayOfValues(f, 0, 1, 2, 3, 4, 5));
  set_mApp(self, app);
  GameEngine_initSharedObject(f, self);

  NN<AppSettings::Class> settings = f.classOf<AppSettings>();
  NN<game::Main> main = f.deref(app);
  NN<SharedObject> config = f.deref(f.classOf<SharedObject>().getLocal(
      f.concat(f.str("appConfig"_s), settings.UNIQUE_SHARED_OBJECT_SUFFIX()), nullptr, false));
  set_mMultiAppSO(self, config);
  pc::Value data = config.data();
  bool wrote = false;
  // Collects changes to the configuration and notes that there are some, so that one flush at the
  // end covers them and an unchanged configuration is not written.
  auto write = [&](String* k, pc::Value v) {
    config.setProperty(k, v);
    wrote = true;
  };
  String* k = f.str("selectedApp"_s);
  if (!has(f, data, k)) write(k, pc::Value::of(1));
  // The notation: 1 (US signs, point) or 2 (EU signs, comma); anything else
  // keeps the one the language gave.
  k = f.str("mathLocalization"_s);
  // A valid stored choice overrides the one Main holds; otherwise Main's choice goes into the
  // store. A stored 2 sets Main to 2, while a stored 3 is reported and overwritten with Main's
  // present value.
  if (has(f, data, k) && within(f, f.getByValue(data, pc::Value::of(k)), 1, 2)) {
    main.set_mMathLocalization(f.toInt32(f.getByValue(data, pc::Value::of(k))));
  } else {
    if (has(f, data, k)) refused(f, k);
    write(k, pc::Value::of(main.mMathLocalization()));
  }
  k = f.str("decimalLocalization"_s);
  if (has(f, data, k) && within(f, f.getByValue(data, pc::Value::of(k)), 1, 2)) {
    main.set_mDecimalLocalization(f.toInt32(f.getByValue(data, pc::Value::of(k))));
  } else {
    if (has(f, data, k)) refused(f, k);
    write(k, pc::Value::of(main.mDecimalLocalization()));
  }
  k = f.str("firstBirdLaunched"_s);
  // These three flags need no check of their kind, since toBoolean turns whatever is stored into
  // true or false. An absent flag is stored with the model's present value.
  if (has(f, data, k)) self.set_mFirstBirdLaunched(f.toBoolean(f.getByValue(data, pc::Value::of(k))));
  else write(k, pc::Value::of(self.mFirstBirdLaunched()));
  k = f.str("firstVivavorCompleted"_s);
  if (has(f, data, k)) self.set_mFirstVivavorCompleted(f.toBoolean(f.getByValue(data, pc::Value::of(k))));
  else write(k, pc::Value::of(self.mFirstVivavorCompleted()));
  k = f.str("firstTrickShotCompleted"_s);
  if (has(f, data, k)) self.set_mFirstTrickShotCompleted(f.toBoolean(f.getByValue(data, pc::Value::of(k))));
  else write(k, pc::Value::of(self.mFirstTrickShotCompleted()));
  if (wrote) config.flush(0);
}

void GameEngine_setSelectedApp(pc::FrameOf<GameEngine>& f, NN<GameEngine> self, int32_t selectedApp) {
  NN<SharedObject> config = f.deref(mMultiAppSO(self));
  config.setProperty(f.str("selectedApp"_s), pc::Value::of(selectedApp));
  config.flush(0);
}

// Relies on the constructor, which stores 1 when the entry is absent.
int32_t GameEngine_getSelectedApp(pc::FrameOf<GameEngine>& f, NN<GameEngine> self) {
  return f.toInt32(f.get(f.deref(mMultiAppSO(self)).data(), "selectedApp"_n));
}

void GameEngine_switchSharedObject(pc::FrameOf<GameEngine>& f, NN<GameEngine> self) {
  // The old object is flushed before initSharedObject replaces mSO, since its pending changes
  // could not be reached through mSO afterwards. The flag guards the case where no object has been
  // opened yet.
  if (mSharedObjectInitialized(self)) flush(f, mSO(self));
  GameEngine_initSharedObject(f, self);
}

// Opens the progress object named by the present settings and loads its tables. The selected range
// and type are not read here; inializeForBundle does that.
void GameEngine_initSharedObject(pc::FrameOf<GameEngine>& f, NN<GameEngine> self) {
  NN<AppSettings::Class> settings = f.classOf<AppSettings>();
  NN<SharedObject> so = f.deref(f.classOf<SharedObject>().getLocal(
      f.concat(settings.SHARED_OBJECT_NAME(), settings.UNIQUE_SHARED_OBJECT_SUFFIX()), nullptr, false));
  // Must come before readStoredTables, because the resets write their defaults through mSO.
  set_mSO(self, so);
  set_mSharedObjectInitialized(self, true);
  pc::Value data = so.data();
  if (readStoredTables(f, self, data)) so.flush(0);
}

// Restores the selected range and type for the present storage suffix, then the tables where that
// suffix has its own. It needs mSO, so initSharedObject must have run.
void GameEngine_inializeForBundle(pc::FrameOf<GameEngine>& f, NN<GameEngine> self) {
  NN<AppSettings::Class> settings = f.classOf<AppSettings>();
  NN<SharedObject> so = f.deref(mSO(self));
  pc::Value data = so.data();
  bool wrote = false;
  int32_t range = 0;
  // The default is the first range in use: 0 if range 1 is on, 1 if only range 2 is on, and 2 when
  // both are off, with no further setting tested. A valid stored range replaces it below.
  if (!settings.USE_RANGE_1()) range = settings.USE_RANGE_2() ? 1 : 2;
  String* k = progressKey(f, "gameTaskRange"_s);
  if (has(f, data, k) && within(f, f.getByValue(data, pc::Value::of(k)), 0, kRanges - 1)) {
    range = f.toInt32(f.getByValue(data, pc::Value::of(k)));
  } else {
    if (has(f, data, k)) refused(f, k);
    so.setProperty(k, pc::Value::of(range));
    wrote = true;
  }
  set_mGameTaskRange(self, range);
  int32_t type = 0;
  k = progressKey(f, "gameTaskType"_s);
  if (has(f, data, k) && within(f, f.getByValue(data, pc::Value::of(k)), 0, kTypes - 1)) {
    type = f.toInt32(f.getByValue(data, pc::Value::of(k)));
  } else {
    if (has(f, data, k)) refused(f, k);
    so.setProperty(k, pc::Value::of(type));
    wrote = true;
  }
  set_mGameTaskType(self, type);
  // A suffix other than 0 names separate entries, so the model has to be filled from those; with
  // suffix 0 the tables already loaded are kept.
  if (settings.GAME_STORAGE_SUFFIX() != 0) {
    if (readStoredTables(f, self, data)) wrote = true;
  }
  if (wrote) so.flush(0);
}

// Switches which part of the loaded tables the level methods use and remembers the choice. The
// value is not checked, so callers must pass 0 to 3, or inializeForBundle will refuse it when it
// reads the entry back.
void GameEngine_setGameTaskType(pc::FrameOf<GameEngine>& f, NN<GameEngine> self, int32_t taskType) {
  set_mGameTaskType(self, taskType);
  NN<SharedObject> so = f.deref(mSO(self));
  so.setProperty(progressKey(f, "gameTaskType"_s), pc::Value::of(taskType));
  so.flush(0);
}

int32_t GameEngine_getGameTaskType(pc::FrameOf<GameEngine>& f, NN<GameEngine> self) { return mGameTaskType(self); }

// As for the type, with 0 to 5 as the values that inializeForBundle accepts.
void GameEngine_setGameTaskRange(pc::FrameOf<GameEngine>& f, NN<GameEngine> self, int32_t taskRange) {
  set_mGameTaskRange(self, taskRange);
  NN<SharedObject> so = f.deref(mSO(self));
  so.setProperty(progressKey(f, "gameTaskRange"_s), pc::Value::of(taskRange));
  so.flush(0);
}

int32_t GameEngine_getGameTaskRange(pc::FrameOf<GameEngine>& f, NN<GameEngine> self) { return mGameTaskRange(self); }

// Changes Main and the shared configuration together, so the running app and the next start agree.
// Only 1 and 2 survive the constructor's check.
void GameEngine_setMathLocalization(pc::FrameOf<GameEngine>& f, NN<GameEngine> self, int32_t localizationValue) {
  f.deref(mApp(self)).set_mMathLocalization(localizationValue);
  NN<SharedObject> config = f.deref(mMultiAppSO(self));
  config.setProperty(f.str("mathLocalization"_s), pc::Value::of(localizationValue));
  config.flush(0);
}

void GameEngine_setDecimalLocalization(pc::FrameOf<GameEngine>& f, NN<GameEngine> self, int32_t localizationValue) {
  f.deref(mApp(self)).set_mDecimalLocalization(localizationValue);
  NN<SharedObject> config = f.deref(mMultiAppSO(self));
  config.setProperty(f.str("decimalLocalization"_s), pc::Value::of(localizationValue));
  config.flush(0);
}

// Model and store are set to true together; no method here sets the flag back, and the progress
// resets leave it alone.
void GameEngine_firstBirdLaunched(pc::FrameOf<GameEngine>& f, NN<GameEngine> self) {
  self.set_mFirstBirdLaunched(true);
  NN<SharedObject> config = f.deref(mMultiAppSO(self));
  config.setProperty(f.str("firstBirdLaunched"_s), pc::Value::of(true));
  config.flush(0);
}

void GameEngine_firstVivavorCompleted(pc::FrameOf<GameEngine>& f, NN<GameEngine> self) {
  self.set_mFirstVivavorCompleted(true);
  NN<SharedObject> config = f.deref(mMultiAppSO(self));
  config.setProperty(f.str("firstVivavorCompleted"_s), pc::Value::of(true));
  config.flush(0);
}

void GameEngine_firstTrickShotCompleted(pc::FrameOf<GameEngine>& f, NN<GameEngine> self) {
  self.set_mFirstTrickShotCompleted(true);
  NN<SharedObject> config = f.deref(mMultiAppSO(self));
  config.setProperty(f.str("firstTrickShotCompleted"_s), pc::Value::of(true));
  config.flush(0);
}

// Looks at level 0 alone in each range and type, the one level that a fresh table has unlocked, so
// 24 records are read instead of 360.
bool GameEngine_hasGameProgress(pc::FrameOf<GameEngine>& f, NN<GameEngine> self) {
  pc::Value table = self.mGameProgress();
  NN<builtin::Array> ranges = f.deref(self.mTaskRanges()), types = f.deref(self.mTaskTypes());
  const uint32_t nr = ranges.length(), nt = types.length();
  for (uint32_t i : f.loop(nr)) {
    pc::Value row = f.getByValue(table, ranges.at(i));
    for (uint32_t j : f.loop(nt)) {
      pc::Value first = f.getIndex(f.getByValue(row, types.at(j)), 0);
      if (f.toNumber(f.getIndex(first, kStarsField)) > 0) return true;
    }
  }
  return false;
}

// Fills the current range and type with invented results and leaves the other combinations alone.
// The changes are made in the model's arrays; nothing here flushes them or updates the buttons.
void GameEngine_generateRandomGameProgress(pc::FrameOf<GameEngine>& f, NN<GameEngine> self) {
  pc::Value math = f.getDefinition("Math"_n);
  auto random = [&] { return f.toNumber(f.call(math, "random"_n)); };
  const int32_t range = mGameTaskRange(self), type = mGameTaskType(self);
  pc::Value totals = f.getIndex(pc::Value(self.mTotalNumberOfStars()), uint32_t(range));
  int32_t total = 0;
  setAt(f, totals, type, pc::Value::of(0));
  const int32_t star = self.mStarButtonIndex();
  for (int32_t k = 0; k < 15; ++k) {
    pc::Value rec = record(f, self, uint32_t(k));
    setAt(f, rec, kUnlockedField, pc::Value::of(true));
    if (k == star) {
      setAt(f, rec, kStarsField, pc::Value::of(1));
      continue;
    }
    // Levels 0 to 2 get 3 stars. With a random number from 0 up to but not including 1, levels 3
    // to 8 get 2 or 3 (0.4 gives 2.8, cut to 2) and levels 9 to 13 get 1 to 3 (0.4 gives 2.2, cut
    // to 2).
    int32_t stars = 3;
    if (k >= 3 && k <= 8) stars = int32_t(2 * random() + 2);
    else if (k >= 9) stars = int32_t(3 * random() + 1);
    setAt(f, rec, kStarsField, pc::Value::of(stars));
    total += stars;
    setAt(f, totals, type, pc::Value::of(total));
  }
}

// A reset whose flush fails (a full or unwritable storage folder) keeps the
// progress the store still holds: the old table and totals go back into the
// model and the object's data, and the flush's error goes on to the caller,
// which would otherwise show no progress while the next start finds it all.
void GameEngine_resetGameProgress(pc::FrameOf<GameEngine>& f, NN<GameEngine> self, bool flush) {
  // Works as a backup because the resets build new arrays and do not clear the old ones. Both are
  // taken before anything is replaced.
  const builtin::Array keptTable = self.mGameProgress(), keptTotals = self.mTotalNumberOfStars();
  NN<builtin::Array> table = f.construct<builtin::Array>();
  NN<builtin::Array> ranges = f.deref(self.mTaskRanges()), types = f.deref(self.mTaskTypes());
  const int32_t levels = self.mTotalNumberOfButtons(), star = self.mStarButtonIndex();
  const int32_t toUnlockStar = f.classOf<AppSettings>().NUMBER_OF_STARS_TO_UNLOCK_STAR_BUTTON();
  for (uint32_t i : f.loop(ranges.length())) {
    NN<builtin::Array> row = f.construct<builtin::Array>();
    for (uint32_t j : f.loop(types.length())) {
      NN<builtin::Array> level = f.construct<builtin::Array>();
      for (int32_t k = 0; k < levels; ++k) {
        // Only the first level starts unlocked. The star level, at index 14, differs in its type
        // and in carrying the number of stars needed to unlock it.
        if (k == 0)
          f.call(level, "push"_n, arrayOfValues(f, 0, true, 0, 0));
        else if (k == star)
          f.call(level, "push"_n, arrayOfValues(f, 1, false, 0, toUnlockStar));
        else
          f.call(level, "push"_n, arrayOfValues(f, 0, false, 0, 0));
      }
      (void)j;
      f.call(row, "push"_n, level);
    }
    (void)i;
    f.call(table, "push"_n, row);
  }
  self.set_mGameProgress(table);
  NN<SharedObject> so = f.deref(mSO(self));
  // The model and the store are given the same array. levelCompleted later edits it in place and
  // flushes without another setProperty, so it depends on this sharing.
  so.setProperty(progressKey(f, "gameProgress"_s), table);
  GameEngine_resetTotalNumberOfStars(f, self);
  if (!flush) return;
  f.tryCatch([&] { so.flush(0); },
             pc::onAny([&](pc::Value error) {
               // On a first load there may be no earlier table or totals to go back to. They are
               // restored only as a pair, so that the star totals keep matching the level records.
               if (keptTable.p && keptTotals.p) {
                 self.set_mGameProgress(keptTable);
                 self.set_mTotalNumberOfStars(keptTotals);
                 so.setProperty(progressKey(f, "gameProgress"_s), keptTable);
                 so.setProperty(progressKey(f, "totalNumberOfStars"_s), keptTotals);
               }
               f.throwValue(error);
             }));
}

// Builds 6 rows of 4 zeros for the model and the store. It does not flush, so the caller must.
void GameEngine_resetTotalNumberOfStars(pc::FrameOf<GameEngine>& f, NN<GameEngine> self) {
  NN<builtin::Array> totals = f.construct<builtin::Array>();
  NN<builtin::Array> ranges = f.deref(self.mTaskRanges()), types = f.deref(self.mTaskTypes());
  for (uint32_t i : f.loop(ranges.length())) {
    NN<builtin::Array> row = f.construct<builtin::Array>();
    for (uint32_t j : f.loop(types.length())) {
      (void)j;
      f.call(row, "push"_n, int32_t(0));
    }
    (void)i;
    f.call(totals, "push"_n, row);
  }
  self.set_mTotalNumberOfStars(totals);
  f.deref(mSO(self)).setProperty(progressKey(f, "totalNumberOfStars"_s), totals);
}

// Adds at most one star per call to the level in the current range and type. The total rises only
// when the record does, so replaying a full level changes neither: a regular level goes 0, 1, 2, 3
// and stays there.
void GameEngine_levelCompleted(pc::FrameOf<GameEngine>& f, NN<GameEngine> self, uint32_t level) {
  pc::Value rec = record(f, self, level);
  pc::Value totals = f.getIndex(pc::Value(self.mTotalNumberOfStars()), uint32_t(mGameTaskRange(self)));
  const int32_t type = mGameTaskType(self);
  auto addStar = [&] {
    setAt(f, totals, type, f.add(f.getIndex(totals, uint32_t(type)), pc::Value::of(1)));
  };
  pc::Value kind = f.getIndex(rec, kTypeField);
  pc::Value stars = f.getIndex(rec, kStarsField);
  // The comparison is strict, so a Boolean in the type field matches neither kind. Such a record
  // is left unchanged, though the buttons are still updated and the store flushed.
  if (f.strictEquals(kind, pc::Value::of(kRegularLevel))) {
    if (f.toNumber(stars) < 3) {
      setAt(f, rec, kStarsField, f.add(stars, pc::Value::of(1)));
      addStar();
    }
  } else if (f.strictEquals(kind, pc::Value::of(kBigStarLevel))) {
    // The big star level is worth one star in all, so it is set to 1 and not counted up.
    if (f.toNumber(stars) != 1) {
      setAt(f, rec, kStarsField, pc::Value::of(1));
      addStar();
    }
  }
  // Comes after the edits so that the buttons are updated from the new state. Main must already
  // have its main view when a level is completed.
  f.deref(f.deref(mApp(self)).mMainView()).updateGameButtons();
  flush(f, mSO(self));
}

int32_t GameEngine_getLevelNumberOfStars(pc::FrameOf<GameEngine>& f, NN<GameEngine> self, uint32_t level) {
  return f.toInt32(f.getIndex(record(f, self, level), kStarsField));
}

// In a table built by resetGameProgress this is 0 for each level but the star level.
int32_t GameEngine_getLevelNumberOfStartToUnlock(pc::FrameOf<GameEngine>& f, NN<GameEngine> self, uint32_t level) {
  return f.toInt32(f.getIndex(record(f, self, level), kStarsToUnlockField));
}

int32_t GameEngine_getLevelType(pc::FrameOf<GameEngine>& f, NN<GameEngine> self, uint32_t level) {
  return f.toInt32(f.getIndex(record(f, self, level), kTypeField));
}

int32_t GameEngine_isLevelUnlocked(pc::FrameOf<GameEngine>& f, NN<GameEngine> self, uint32_t level) {
  return f.toBoolean(f.getIndex(record(f, self, level), kUnlockedField)) ? 1 : 0;
}

// Changes the model without flushing; the change is written with the next flush of the progress
// object, such as the one in levelCompleted.
void GameEngine_unlockLevel(pc::FrameOf<GameEngine>& f, NN<GameEngine> self, uint32_t level) {
  setAt(f, record(f, self, level), kUnlockedField, pc::Value::of(true));
}

// The total of the selected range and type alone, read from the model; getTotalNumberOfStarsBundle
// adds up all 24.
int32_t GameEngine_getTotalNumberOfStars(pc::FrameOf<GameEngine>& f, NN<GameEngine> self) {
  pc::Value totals = f.getIndex(pc::Value(self.mTotalNumberOfStars()), uint32_t(mGameTaskRange(self)));
  return f.toInt32(f.getIndex(totals, uint32_t(mGameTaskType(self))));
}

// Takes the suffix from the caller and reads the store, not the model, so the stars of another set
// can be shown without switching to it. That set must lie in the shared object now open; an absent
// entry gives 0.
int32_t GameEngine_getTotalNumberOfStarsBundle(pc::FrameOf<GameEngine>& f, NN<GameEngine> self,
                                               int32_t storageSuffix) {
  String* k = key(f, "totalNumberOfStars"_s, storageSuffix);
  pc::Value data = f.deref(mSO(self)).data();
  if (!has(f, data, k)) return 0;
  pc::Value stored = f.getByValue(data, pc::Value::of(k));
  // Summed only when whole: a damaged entry counts as none played.
  if (!wholeTotals(f, stored)) return 0;
  NN<builtin::Array> ranges = f.deref(self.mTaskRanges()), types = f.deref(self.mTaskTypes());
  int32_t sum = 0;
  for (uint32_t i : f.loop(ranges.length())) {
    pc::Value row = f.getByValue(stored, ranges.at(i));
    for (uint32_t j : f.loop(types.length()))
      sum = f.toInt32(f.add(pc::Value::of(sum), f.getByValue(row, types.at(j))));
  }
  return sum;
}

}  // namespace game::impl

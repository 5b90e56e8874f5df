#include "vm/core/model/model_fixture.h"

namespace tq {
namespace {

using testing::ModelTest;

TEST_F(ModelTest, BootstrapMakesObjectClassAndFunction) {
  ClassClosure* object = top()->objectClass();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->prototype()->delegate(), nullptr);
  EXPECT_EQ(top()->classClass()->prototype()->delegate(), object->prototype());
  EXPECT_EQ(object->delegate(), top()->classClass()->prototype());
  EXPECT_EQ(text(object->toObjectString()->toAtom()), "[class Object]");
  auto [id, cls] = raised([&] { top()->throwTypeError(1009); });
  EXPECT_EQ(id, 1009);
  EXPECT_EQ(cls, "TypeError");
}

}  // namespace
}  // namespace tq

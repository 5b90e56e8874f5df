// The connect time-out an XMLSocket object's "timeout" member asks for
// (the connects themselves run through tq-play: src/app/play_xmlsocket_test.cpp).
#include "net/xmlsocket/script2_xml_socket.h"

#include <gtest/gtest.h>

namespace tq::xmlsocket {
namespace {

TEST(XmlSocketTimeout, MissingGives20000AndValuesAreHeldBetween250And600000) {
  const struct {
    bool present;
    int32_t value;
    uint32_t ms;
  } rows[] = {
      {false, 0, 20000}, {true, 100, 250}, {true, 250, 250},       {true, 251, 251},  {true, 0, 250},
      {true, 1000000, 600000}, {true, -1, 600000}, {true, 600000, 600000}, {true, 5000, 5000},
  };
  for (const auto& row : rows) EXPECT_EQ(connectTimeoutMs(row.present, row.value), row.ms) << row.value;
}

}  // namespace
}  // namespace tq::xmlsocket

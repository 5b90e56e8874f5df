#include "api/library/files/file_upload.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace api::natives {
namespace {

// The noise and the boundary, against values worked out apart from this
// code (arbitrary-precision arithmetic cut to 32 bits), also for negative
// and extreme timers, whose shifts must be arithmetic.
TEST(FileUploadTest, TheBoundaryIsTheTimersNoiseInFortyCharacters) {
  struct Case {
    int32_t timer;
    int32_t noise;
    const char* boundary;
  };
  const Case cases[] = {
      {0, 1235843709, "----------Ij5KM7Ef1Ij5KM7cH2cH2Ij5Ef1Ef1"},
      {1, -288242957, "----------GI3gL6GI3Ef1ei4GI3ei4gL6gL6Ij5"},
      {1000, -2031907485, "----------GI3ei4Ij5gL6ae0KM7ae0KM7gL6ae0"},
      {-5, 512078037, "----------Ij5cH2GI3ae0GI3GI3Ef1ei4gL6GI3"},
      {2147483647, -1550080524, "----------ei4gL6KM7cH2cH2KM7gL6ei4GI3ei4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timer);
    EXPECT_EQ(uploadNoise(c.timer), c.noise);
    EXPECT_EQ(uploadBoundary(c.timer), c.boundary);
    EXPECT_EQ(uploadBoundary(c.timer).size(), 40u);
  }
  // Within one millisecond the boundary repeats; the next one differs.
  EXPECT_EQ(uploadBoundary(77), uploadBoundary(77));
  EXPECT_NE(uploadBoundary(77), uploadBoundary(78));
}

TEST(FileUploadTest, FormFieldsKeepTheirOrderAndSkipEmptyPairs) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* postData;
    Fields fields;
  };
  const Case cases[] = {
      {"a=1&b=&c=3", {{"a", "1"}, {"c", "3"}}},
      {"", {}},
      {"noequals&x=y", {{"x", "y"}}},
      {"=v&k=", {}},
      {"first+name=J%C3%B6rg+M&sum=1%2B1%3D2&&", {{"first name", "J\xC3\xB6rg M"}, {"sum", "1+1=2"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"dup=1&dup=2", {{"dup", "1"}, {"dup", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.postData);
    EXPECT_EQ(uploadFormFields(c.postData), c.fields);
  }
}

// The form byte for byte: the file name part, the fields, the file part's
// headers, then after the file the submit part, with no line break after
// the closing "--".
TEST(FileUploadTest, TheFormSurroundsTheFileByteForByte) {
  ScriptUploadRequest r;
  r.postData = "a=1&b=&c=3";
  r.dataFieldName = "Filedata";
  r.headerLines = "\r\nX-One: 1";
  const std::string b = "----------B";
  UploadBodyPlan plan = planUploadBody(r, "notes.txt", b);
  EXPECT_EQ(plan.contentType, "multipart/form-data; boundary=----------B\r\nX-One: 1");
  EXPECT_EQ(plan.head,
            "------------B\r\n"
            "Content-Disposition: form-data; name=\"Filename\"\r\n\r\nnotes.txt\r\n"
            "------------B\r\n"
            "Content-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
            "------------B\r\n"
            "Content-Disposition: form-data; name=\"c\"\r\n\r\n3\r\n"
            "------------B\r\n"
            "Content-Disposition: form-data; name=\"Filedata\"; filename=\"notes.txt\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n");
  EXPECT_EQ(plan.trail,
            "\r\n------------B\r\n"
            "Content-Disposition: form-data; name=\"Upload\"\r\n\r\nSubmit Query\r\n"
            "------------B--");

  // A quote or a line break in a name cannot end its header line.
  r.postData = "we%22ird%0D%0Aname=v";
  r.dataFieldName = "f\"x";
  plan = planUploadBody(r, "a\"b\r\nc.txt", b);
  EXPECT_NE(plan.head.find("name=\"we%22ird%0D%0Aname\"\r\n\r\nv\r\n"), std::string::npos);
  EXPECT_NE(plan.head.find("name=\"f%22x\"; filename=\"a%22b%0D%0Ac.txt\"\r\n"), std::string::npos);
  EXPECT_EQ(plan.head.find("a\"b"), std::string::npos);

  // Unencoded: the file alone, the request's own header text.
  r.unencoded = true;
  r.headerLines = "text/plain\r\nX-One: 1";
  plan = planUploadBody(r, "notes.txt", b);
  EXPECT_EQ(plan.contentType, "text/plain\r\nX-One: 1");
  EXPECT_TRUE(plan.head.empty());
  EXPECT_TRUE(plan.trail.empty());
}

TEST(FileUploadTest, OnlyHttpTargetsWithAValidPortAreSentTo) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/up?x=1", true}, {"https://example.com/up", true}, {"HTTP://example.com", true},
      {"file:///tmp/x", false},               {"ftp://example.com/x", false},   {"http://example.com:0/", false},
      {"http://example.com:99999/", false},   {"http://example.com:8a/", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(uploadTargetAllowed(c.url), c.allowed);
  }
}

// Which requests a redirect leads to: the method kept (and the body sent
// again) on 307 and 308, POST turned into GET on 301, 302 and 303, and no
// request for any other answer.
TEST(FileUploadTest, ARedirectKeepsTheMethodOnlyWhereHttpSaysSo) {
  struct Case {
    int32_t status;
    const char* method;
    const char* next;
  };
  const Case cases[] = {
      {307, "POST", "POST"}, {308, "POST", "POST"}, {307, "", "POST"},  {301, "POST", "GET"},
      {302, "post", "GET"},  {303, "POST", "GET"},  {303, "HEAD", "HEAD"}, {302, "PUT", "PUT"},
      {303, "PUT", "GET"},   {300, "POST", ""},     {304, "POST", ""},     {200, "POST", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    EXPECT_EQ(uploadRedirectMethod(c.status, c.method), c.next);
  }
}

}  // namespace
}  // namespace api::natives

/*
 * Checks FormBoundary, which pulls the boundary out of a Content-Type value, and
 * ParseMultipartForm, which splits a form body into FormPart entries carrying the part name,
 * whether a filename was given, the filename, the content type and the body. Good bodies must come
 * back part by part, byte for byte, and each malformed body must make the parse return false.
 */
#include "tools/docservice/multipart_form.h"

#include <gtest/gtest.h>

namespace {

const QByteArray kBoundary = "boundary_.oOo._MTE2OTc1NjQ=";

// A form body as Qt's client writes it.
QByteArray Form(const QByteArray& file_name, const QByteArray& contents) {
  // Parts are separated by CRLF, "--" and the boundary, and the body ends with "--" after the last
  // boundary. The token part has no Content-Type, while the file part has one and a quoted
  // filename.
  return "--" + kBoundary +
         "\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\nabc123\r\n--" + kBoundary +
         "\r\nContent-Type: application/octet-stream\r\nContent-Disposition: form-data; "
         "name=\"file\"; filename=\"" +
         file_name + "\"\r\n\r\n" + contents + "\r\n--" + kBoundary + "--\r\n";
}

TEST(MultipartFormTest, BoundaryFromContentType) {
  // The boundary is taken whether it is quoted or bare, and the media type matches
  // case-insensitively even with no space after the semicolon. Another multipart subtype, a
  // missing boundary parameter, or a 71-character boundary (above the multipart standard's 70)
  // yields an empty result.
  EXPECT_EQ(FormBoundary("multipart/form-data; boundary=\"" + kBoundary + "\""), kBoundary);
  EXPECT_EQ(FormBoundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(FormBoundary("Multipart/Form-Data;boundary=abc"), "abc");
  EXPECT_EQ(FormBoundary("multipart/mixed; boundary=abc"), "");
  EXPECT_EQ(FormBoundary("multipart/form-data"), "");
  EXPECT_EQ(FormBoundary("multipart/form-data; boundary=" + QByteArray(71, 'b')), "");
}

TEST(MultipartFormTest, ReadsPartsWhateverTheFileHolds) {
  // File names with separators and percent signs, contents holding a line that looks like a
  // delimiter but is not the boundary, non-ASCII bytes and 100000 NUL bytes must all survive
  // unchanged in both parts.
  const struct {
    QByteArray name;
    QByteArray contents;
  } kCases[] = {
      {"deck.pptx", "PK\x03\x04 slides"},
      {"semi;colon=50%&x.pptx", ""},
      {"report.final.pptx", "\r\n--not the boundary\r\n"},
      {"\xe5\xb9\xbb.pptx", QByteArray(100000, '\0')},
  };
  for (const auto& c : kCases) {
    std::vector<FormPart> parts;
    ASSERT_TRUE(ParseMultipartForm(kBoundary, Form(c.name, c.contents), &parts)) << c.name.data();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "token");
    EXPECT_FALSE(parts[0].has_filename);
    EXPECT_EQ(parts[0].body, "abc123");
    EXPECT_EQ(parts[1].name, "file");
    EXPECT_TRUE(parts[1].has_filename);
    EXPECT_EQ(parts[1].filename, c.name);
    EXPECT_EQ(parts[1].content_type, "application/octet-stream");
    EXPECT_EQ(parts[1].body, c.contents);
  }
}

TEST(MultipartFormTest, RefusesBrokenBodies) {
  const QByteArray good = Form("deck.pptx", "data");
  // Each case breaks one rule: a missing or wrong boundary, a truncated file, no closing
  // delimiter, headers with no blank line, a disposition other than form-data, no name, an
  // unclosed quote, or a form with zero parts.
  const struct {
    const char* what;
    QByteArray body;
  } kCases[] = {
      {"empty", ""},
      {"other boundary", Form("deck.pptx", "data").replace(kBoundary, "other")},
      {"cut in the file", good.left(good.size() - 30)},
      {"no closing boundary", good.left(good.indexOf("--" + kBoundary + "--"))},
      {"headers without blank line",
       "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n--" + kBoundary +
           "--"},
      {"not form-data",
       "--" + kBoundary + "\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--" +
           kBoundary + "--"},
      {"no name", "--" + kBoundary + "\r\nContent-Disposition: form-data\r\n\r\nx\r\n--" +
                      kBoundary + "--"},
      {"unclosed quote", "--" + kBoundary +
                             "\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--" +
                             kBoundary + "--"},
      {"no parts", "--" + kBoundary + "--\r\n"},
  };
  for (const auto& c : kCases) {
    std::vector<FormPart> parts;
    EXPECT_FALSE(ParseMultipartForm(kBoundary, c.body, &parts)) << c.what;
  }
  std::vector<FormPart> parts;
  // An empty boundary refuses even a well-formed body.
  EXPECT_FALSE(ParseMultipartForm("", good, &parts));
}

}  // namespace

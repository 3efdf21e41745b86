// Where secret material sits in a body, and how it is masked for display.
#include <gtest/gtest.h>

#include "client/decode.h"
#include "client/secrets.h"

namespace tr::client {
namespace {

std::string compact(const boost::json::value& v) { return boost::json::serialize(v); }

TEST(MaskTest, TopLevelMasksARecordBody) {
  const boost::json::object body = DecodeJSON(
      R"({"name":"db","password":"p","privateKey":"k","token":"t",)"
      R"("values":{"A":"1"},"data":{"B":"2"},"credentials":{"password":"c"},)"
      R"("spec":{"password":"nested stays"}})").as_object();
  EXPECT_EQ(compact(MaskTop(body)),
            R"({"name":"db","password":"****","privateKey":"****","token":"****",)"
            R"("values":{"A":"****"},"data":{"B":"****"},"credentials":{"password":"****"},)"
            R"("spec":{"password":"nested stays"}})");
}

TEST(MaskTest, DeepMasksEveryLevelAndKeepsTheShape) {
  struct Case {
    std::string in, want;
  } cases[] = {
      // a list of records
      {R"([{"name":"a","token":"t1"},{"name":"b","values":{"K":"v","N":null}}])",
       R"([{"name":"a","token":"****"},{"name":"b","values":{"K":"****","N":null}}])"},
      // a record wrapped in another object; a secret map that is no object
      {R"({"user":{"email":"e","password":"p"},"data":"text","keys":["K"]})",
       R"({"user":{"email":"e","password":"****"},"data":"****","keys":["K"]})"},
      // nothing to hide: null and absent secrets, other keys untouched
      {R"({"token":null,"tokenPrefix":"tsr_ab","n":3})", R"({"token":null,"tokenPrefix":"tsr_ab","n":3})"},
      {R"("plain")", R"("plain")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(compact(MaskDeep(DecodeJSON(c.in))), c.want);
  }
}

}  // namespace
}  // namespace tr::client

#include "sigv4.h"

#include <gtest/gtest.h>

#include "file_hash.h"

namespace kv::tools {
namespace {

// Cases from the published Signature Version 4 test suite ("service" in
// us-east-1) and from the S3 documentation's worked examples.
TEST(SigV4, MatchesThePublishedExamples) {
  const StoreCredentials suite{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};
  const StoreCredentials s3doc{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""};
  const std::string empty = sha256Hex("");
  const struct {
    const char* name;
    const StoreCredentials* keys;
    const char* service;
    RequestToSign request;
    const char* authorization;
  } cases[] = {
      {"get-vanilla",
       &suite,
       "service",
       {"GET",
        "/",
        {},
        {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
        empty,
        "20150830T123600Z"},
       "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
       "SignedHeaders=host;x-amz-date, Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"get-vanilla-query-order-key-case",
       &suite,
       "service",
       {"GET",
        "/",
        {{"Param2", "value2"}, {"Param1", "value1"}},
        {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
        empty,
        "20150830T123600Z"},
       "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
       "SignedHeaders=host;x-amz-date, Signature=b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
      {"post-vanilla",
       &suite,
       "service",
       {"POST",
        "/",
        {},
        {{"Host", "example.amazonaws.com"}, {"X-Amz-Date", "20150830T123600Z"}},
        empty,
        "20150830T123600Z"},
       "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
       "SignedHeaders=host;x-amz-date, Signature=5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
      {"s3 GET object with a range",
       &s3doc,
       "s3",
       {"GET",
        "/test.txt",
        {},
        {{"Host", "examplebucket.s3.amazonaws.com"},
         {"Range", "bytes=0-9"},
         {"x-amz-content-sha256", empty},
         {"x-amz-date", "20130524T000000Z"}},
        empty,
        "20130524T000000Z"},
       "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
       "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
       "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"s3 PUT object",
       &s3doc,
       "s3",
       {"PUT",
        "/" + uriEncode("test$file.text", true),
        {},
        {{"Host", "examplebucket.s3.amazonaws.com"},
         {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
         {"x-amz-date", "20130524T000000Z"},
         {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
         {"x-amz-content-sha256", sha256Hex("Welcome to Amazon S3.")}},
        sha256Hex("Welcome to Amazon S3."),
        "20130524T000000Z"},
       "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
       "SignedHeaders=date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class, "
       "Signature=98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
      {"s3 list with query",
       &s3doc,
       "s3",
       {"GET",
        "/",
        {{"prefix", "J"}, {"max-keys", "2"}},
        {{"Host", "examplebucket.s3.amazonaws.com"},
         {"x-amz-content-sha256", empty},
         {"x-amz-date", "20130524T000000Z"}},
        empty,
        "20130524T000000Z"},
       "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
       "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
       "Signature=34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(authorizationHeader(*c.keys, "us-east-1", c.service, c.request), c.authorization) << c.name;
  }
}

TEST(SigV4, EncodesPathsAndSortsQueries) {
  EXPECT_EQ(uriEncode("download/eu/da ta/x#y+(1)~.pak", true), "download/eu/da%20ta/x%23y%2B%281%29~.pak");
  EXPECT_EQ(uriEncode("a/b", false), "a%2Fb");
  EXPECT_EQ(uriEncode("\xc3\xa9", true), "%C3%A9");
  // A bare "uploads" is signed as "uploads="; names sort before values.
  EXPECT_EQ(canonicalQuery({{"uploads", ""}}), "uploads=");
  EXPECT_EQ(canonicalQuery({{"uploadId", "x/y"}, {"partNumber", "10"}, {"a", "2"}, {"a", "1"}}),
            "a=1&a=2&partNumber=10&uploadId=x%2Fy");
}

}  // namespace
}  // namespace kv::tools

// Reading a DSN into the endpoint and the auth header, and the texts that are no DSN.
#include <gtest/gtest.h>

#include "recorder_reports/dsn.h"

using recorder_reports::Dsn;

TEST(Dsn, ValidFormsGiveTheirEndpointAndAuth) {
    struct Case {
        const char* text;
        const char* url;
        const char* auth;
    } cases[] = {
        {"https://abc@o1.ingest.example/42", "https://o1.ingest.example/api/42/envelope/",
         "Sentry sentry_version=7, sentry_key=abc, sentry_client=c/1"},
        {"http://abc@127.0.0.1:9000/7", "http://127.0.0.1:9000/api/7/envelope/",
         "Sentry sentry_version=7, sentry_key=abc, sentry_client=c/1"},
        {"http://abc:s3cret@host/prefix/deeper/7", "http://host/prefix/deeper/api/7/envelope/",
         "Sentry sentry_version=7, sentry_key=abc, sentry_secret=s3cret, sentry_client=c/1"},
        {"http://abc@[::1]:9000/7", "http://[::1]:9000/api/7/envelope/",
         "Sentry sentry_version=7, sentry_key=abc, sentry_client=c/1"},
        {"HTTPS://0123abcdef@Ingest.Example/42", "https://Ingest.Example/api/42/envelope/",
         "Sentry sentry_version=7, sentry_key=0123abcdef, sentry_client=c/1"},
        {"http://abc@report_relay:9000/7", "http://report_relay:9000/api/7/envelope/",
         "Sentry sentry_version=7, sentry_key=abc, sentry_client=c/1"},
        {"http://abc:@host/7", "http://host/api/7/envelope/",
         "Sentry sentry_version=7, sentry_key=abc, sentry_client=c/1"},
        // Decoded once, where the DSN is read.
        {"http://abc@%31%32%37.0.0.1:9000/7", "http://127.0.0.1:9000/api/7/envelope/",
         "Sentry sentry_version=7, sentry_key=abc, sentry_client=c/1"},
    };
    for (const auto& c : cases) {
        auto dsn = Dsn::parse(c.text);
        ASSERT_TRUE(dsn) << c.text;
        EXPECT_EQ(dsn->envelope_url(), c.url);
        EXPECT_EQ(dsn->auth_header("c/1"), c.auth);
        EXPECT_EQ(dsn->text, c.text);
    }
}

// The key and the secret go into the auth header as they are: only the letters and digits
// that endpoints issue may reach it, and the host must name the same machine when the
// endpoint is read again.
TEST(Dsn, KeysSecretsAndHostsThatCouldMeanSomethingElseAreRefused) {
    for (const char* text : {
             "https://k,sentry_secret=forged@host/42",
             "https://k%2C%20sentry_secret%3Dforged@host/42",
             "https://abc:s3cret,sentry_client=x@host/42",
             "https://abc:s%20x@host/42",
             "https://k-1@host/42",
             "https://k%41@host/42",
             "https://abc:s:t@host/42",
             "http://abc@127.0.0.%2531:9000/7",
             "http://abc@ho%2541st/7",
         })
        EXPECT_FALSE(Dsn::parse(text)) << '"' << text << '"';
}

TEST(Dsn, AnythingElseIsRefused) {
    for (const char* text :
         {"nonsense", "", "abc@host/42", "ftp://abc@host/42", "https://host/42", "https://@host/42",
          "https://abc@host", "https://abc@host/", "https://abc@host/42/",
          "https://abc@host/42?x=1", "https://abc@host/42#f", " https://abc@host/42",
          "https://abc@host/4 2", "https://abc@:80/42"})
        EXPECT_FALSE(Dsn::parse(text)) << '"' << text << '"';
}

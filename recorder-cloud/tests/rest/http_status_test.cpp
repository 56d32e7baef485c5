// Reading the status of a reply's status line: three digits, never a number that wraps into
// another status.
#include <gtest/gtest.h>

#include "recorder_cloud/http_agent.h"

namespace recorder_cloud {
namespace {

TEST(HttpStatus, IsThreeDigitsOrNone) {
    struct Case {
        const char* line;
        std::uint16_t status;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n", 200},
        {"HTTP/1.1 204 No Content\r\n", 204},
        {"HTTP/2 401\r\n", 401},
        {"HTTP/1.1 999\n", 999},
        {"HTTP/1.1 404", 404},
        // 65736 is 200 once wrapped into 16 bits, 65940 is 404.
        {"HTTP/1.1 65736 OK\r\n", 0},
        {"HTTP/1.1 65940 Not Found\r\n", 0},
        {"HTTP/1.1 2000 OK\r\n", 0},
        {"HTTP/1.1 99999999999999999999204 OK\r\n", 0},
        {"HTTP/1.1 20 OK\r\n", 0},
        {"HTTP/1.1 099 OK\r\n", 0},
        {"HTTP/1.1 20x OK\r\n", 0},
        {"HTTP/1.1 -200 OK\r\n", 0},
        {"HTTP/1.1  200 OK\r\n", 0},
        {"HTTP/1.1\r\n", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(status_of_line(c.line), c.status) << c.line;
}

}  // namespace
}  // namespace recorder_cloud

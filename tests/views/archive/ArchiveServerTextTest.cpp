#include <gtest/gtest.h>

#include "views/archive/ArchiveServerText.h"

using namespace vestari;

TEST(ArchiveServerText, ShowsTheAddressWithoutSchemeAndSlashes) {
    struct Case {
        const char* serverURL;
        const char* shown;
    };
    const Case cases[] = {
        {"", "未配置"},
        {"  \n\t ", "未配置"},
        {"https://games.example:8443/", "games.example:8443"},
        {" http://10.0.0.5:3000 \n", "10.0.0.5:3000"},
        {"//games.example//", "games.example"},
        // Case-sensitive: a scheme in capitals stays.
        {"HTTPS://games.example/", "HTTPS://games.example"},
        {"Http://games.example", "Http://games.example"},
        // Every occurrence goes, wherever it stands; "https://" first, so an "http://" its removal joins goes too.
        {"https://a/https://b", "a/b"},
        {"hthttps://tp://x", "x"},
        {"http://", ""},
        {"games.example/library/", "games.example/library"},
    };
    for (const auto& c : cases) EXPECT_EQ(archive_server_display_text(c.serverURL), c.shown) << c.serverURL;
}

/*
 * Checks the environment helpers: parsing key texts, prefixing fixed paths with MX_ROOT, the
 * default RAM key and the program name taken from a path.
 */
#include "mxenv.h"

#include <gtest/gtest.h>

TEST(MxEnv, KeyTexts)
{
    // Hex and decimal forms of the same key are both accepted; 0xFFFFFFFF fits 32 bits and wraps
    // to -1 in key_t, while 99999999999 does not fit and is refused.
    struct Case
    {
        const char *text;
        bool ok;
        key_t key;
    } cases[] = {
        {"0x4F5A6556", true, 0x4F5A6556}, {"1331324246", true, 0x4F5A6556}, {"0X10", true, 16},
        {" 42 ", true, 42},               {"", false, 0},                   {"0x", false, 0},
        {"12ab", false, 0},               {"0xFFFFFFFF", true, -1},         {"99999999999", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // 777 is a sentinel, so a refused text is seen to leave the output untouched.
        key_t k = 777;
        EXPECT_EQ(mxenv::parseKey(QString::fromLatin1(c.text), &k), c.ok);
        if (c.ok)
            EXPECT_EQ(k, c.key);
        else
            EXPECT_EQ(k, 777);
    }
}

TEST(MxEnv, RootPrefixesFixedPaths)
{
    // The trailing slash of MX_ROOT does not double up before home.
    qputenv("MX_ROOT", "/tmp/sandbox/");
    EXPECT_EQ(mxenv::configDir(), QStringLiteral("/tmp/sandbox/home/mxstor/mxfiles"));
    qunsetenv("MX_ROOT");
    EXPECT_EQ(mxenv::path(QStringLiteral("/dev/ttySAC1")), QStringLiteral("/dev/ttySAC1"));
    key_t k = 0;
    qunsetenv("MX_RAM_KEY");
    ASSERT_TRUE(mxenv::ramKey(&k));
    EXPECT_EQ(k, 0x4F5A6556);
}

TEST(MxEnv, ProgramName)
{
    EXPECT_EQ(mxenv::programName("/usr/bin/gateway"), QStringLiteral("gateway"));
    EXPECT_EQ(mxenv::programName("meter1"), QStringLiteral("meter1"));
    EXPECT_EQ(mxenv::programName("./gw/"), QString());
    EXPECT_EQ(mxenv::programName(nullptr), QString());
}

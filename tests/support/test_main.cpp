#include <QCoreApplication>
#include <gtest/gtest.h>

// Every test binary owns one application object so that timers, sockets and
// processes work in the tests that need them.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

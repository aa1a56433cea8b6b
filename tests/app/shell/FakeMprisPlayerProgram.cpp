// The tests' own MPRIS player as a program of its own, for the end-to-end test: it serves
// "org.mpris.MediaPlayer2.quorvin_test" on the session bus, can raise when started with
// --can-raise, prints "ready" once it is served and then the name of every method called on it,
// one per line.
#include "tests/common/FakeMprisPlayer.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const bool canRaise = application.arguments().contains(QStringLiteral("--can-raise"));
    quorvin::testing::FakeMprisPlayer player(canRaise);
    QObject::connect(&player, &quorvin::testing::FakeMprisPlayer::called, [](const QString& method) {
        std::printf("%s\n", qPrintable(method));
        std::fflush(stdout);
    });
    if (!player.serve(QDBusConnection::sessionBus(), QStringLiteral("quorvin_test"))) {
        std::fprintf(stderr, "the session bus refused the player\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}

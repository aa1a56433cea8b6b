// The tests' own MPRIS player as a program of its own, for the end-to-end test: it serves
// "org.mpris.MediaPlayer2.quorvin_test" (or "org.mpris.MediaPlayer2.<suffix>" with
// --name=<suffix>) on the session bus, can raise when started with --can-raise, starts paused with
// --paused, prints "ready" once it is served and then the name of every method called on it, one
// per line.
#include "tests/common/FakeMprisPlayer.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const auto arguments = application.arguments();
    const bool canRaise = arguments.contains(QStringLiteral("--can-raise"));
    const bool paused = arguments.contains(QStringLiteral("--paused"));
    QString suffix = QStringLiteral("quorvin_test");
    for (const auto& argument : arguments)
        if (argument.startsWith(QStringLiteral("--name="))) suffix = argument.mid(7);
    quorvin::testing::FakeMprisPlayer player(canRaise, paused ? QStringLiteral("Paused") : QStringLiteral("Playing"));
    QObject::connect(&player, &quorvin::testing::FakeMprisPlayer::called, [](const QString& method) {
        std::printf("%s\n", qPrintable(method));
        std::fflush(stdout);
    });
    if (!player.serve(QDBusConnection::sessionBus(), suffix)) {
        std::fprintf(stderr, "the session bus refused the player\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}

// The floor under the program's idle figure: a bare Qt program whose only work is one timer firing
// every 250 ms, the rhythm of the handoff coordinator's tick. shell_benchmark measures it beside the
// program in the same run.
#include <QCoreApplication>
#include <QTimer>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTimer timer;
    timer.start(250);
    return QCoreApplication::exec();
}

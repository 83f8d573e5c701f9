// The baseline of bench_shell: the smallest Qt Widgets program that shows a window at the top of the screen
// and says so on standard output, then idles.
#include <QApplication>
#include <QTextStream>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window.setGeometry(860, 4, 200, 28);
    window.show();
    QTextStream(stdout) << "listening" << Qt::endl;
    return QApplication::exec();
}

// The baseline of bench_start: a minimal Qt window (QtGui only) that paints
// one 640 x 480 picture and ends at its first frame; with the argument
// "text" the picture holds a line of text.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRasterWindow>

#include <unistd.h>

namespace {
class FirstFrame : public QRasterWindow {
public:
    explicit FirstFrame(QImage img) : img_(std::move(img)) { resize(img_.size()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawImage(0, 0, img_);
        p.end();
        ::_exit(0);
    }

private:
    QImage img_;
};
}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QImage img(640, 480, QImage::Format_RGB32);
    img.fill(0xFF336699u);
    if (argc > 1) {
        // "text": one line of text too (the system's font matching starts up).
        QPainter p(&img);
        p.drawText(10, 20, QStringLiteral("Lumentalker"));
    }
    FirstFrame w(img);
    w.show();
    QGuiApplication::exec();
    return 3;
}

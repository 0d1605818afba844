// Another program's text for the end-to-end tests to drag into the window:
//     drag_source TEXT
// shows a window titled "Origem" whose whole area, pressed and moved with
// the mouse, drags TEXT out as plain text, as a browser's or an editor's
// selection would.

#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>

#include <cstdio>

namespace {

class DragSource : public QLabel {
public:
    explicit DragSource(const QString& text)
        : QLabel(text)
    {
        setWindowTitle(QStringLiteral("Origem"));
        setFixedSize(200, 60);
    }

protected:
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!(event->buttons() & Qt::LeftButton)) {
            return;
        }
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setText(text());
        drag->setMimeData(data);
        const Qt::DropAction done = drag->exec(Qt::CopyAction);
        std::fprintf(stderr, "drag_source: %s\n", done == Qt::IgnoreAction ? "not dropped" : "dropped");
    }
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    DragSource source(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
    source.move(20, 20);
    source.show();
    return QApplication::exec();
}

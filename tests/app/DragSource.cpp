// A file manager's drag for tests driven from outside (xdotool): a small
// window titled "Zeva drag source" at the place given; a press on it drags
// the file named on the command line as a file manager does (a file: URL,
// copy or move offered, copy proposed). When the drag ends it prints what
// the target did with it ("copy", "move", "link" or "ignore") and ends 3 s
// later.
//
//   zeva-test-drag-source FILE X Y

#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

class ADragSource : public QLabel {
public:
    explicit ADragSource(const QString& file) : file(file)
    {
        setWindowTitle(QStringLiteral("Zeva drag source"));
        setText(QStringLiteral("Drag me: ") + file.section(QLatin1Char('/'), -1));
        setAlignment(Qt::AlignCenter);
        setMargin(8);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() != Qt::LeftButton) return;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls({ QUrl::fromLocalFile(file) });
        drag->setMimeData(data);
        const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
        const char* name = done == Qt::CopyAction ? "copy"
            : done == Qt::MoveAction              ? "move"
            : done == Qt::LinkAction              ? "link"
                                                  : "ignore";
        std::printf("%s\n", name);
        std::fflush(stdout);
        // The drag is over here, but the target asks for the file's name
        // only now, as it takes the drop: the source answers for a while
        // longer, as a file manager that goes on running does.
        QTimer::singleShot(3000, qApp, &QApplication::quit);
    }

private:
    QString file;
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: zeva-test-drag-source FILE X Y\n");
        return 2;
    }
    ADragSource source(QString::fromLocal8Bit(argv[1]));
    source.resize(320, 60);
    source.move(QString::fromLatin1(argv[2]).toInt(), QString::fromLatin1(argv[3]).toInt());
    source.show();
    return QApplication::exec();
}

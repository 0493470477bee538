#pragma once
// AHelpWindow: the program's user guide (F1, Help > User Guide), shipped in
// the program as a resource (:/help/UserGuide.md) and shown in a window of
// its own beside the main window. It is not modal, so the idle passes and
// the transport keys go on while it is open; Escape closes it.
//
// Thread: the user-interface thread only.

#include <QWidget>

class QTextBrowser;

class AHelpWindow : public QWidget {
    Q_OBJECT
public:
    // The guide as the program carries it.
    static constexpr const char* kGuideResource = ":/help/UserGuide.md";

    explicit AHelpWindow(QWidget* owner);
    ~AHelpWindow() override;

    QTextBrowser* Browser() const { return browser; }

    // The guide's text (Markdown), empty when the resource is missing.
    static QString GuideText();

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    QTextBrowser* browser = nullptr;
};

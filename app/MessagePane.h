#pragma once

#include <QPlainTextEdit>

namespace korvane {

// The main window's message pane: lines of text, and below the last of them an
// optional row of widgets (what can be done with a finished production's file).
class MessagePane : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit MessagePane(QWidget* parent = nullptr);

    // The row shown under the text; the pane owns it.
    void setFooter(QWidget* footer);
    QWidget* footer() const { return footer_; }
    void setFooterVisible(bool visible);
    bool isFooterVisible() const { return footerVisible_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeFooter();

    QWidget* footer_ = nullptr;
    bool footerVisible_ = false;
};

} // namespace korvane

#pragma once

#include <QSlider>

namespace korvane {

// The position bar: a slider that draws a selection range on its groove and
// that the mouse drags as a whole instead of moving the thumb, reporting the
// pointer so the owner can seek. The keyboard does not move it.
class TrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TrackBar(QWidget* parent = nullptr);

    void setSelection(int start, int end);
    void clearSelection();
    int selectionStart() const { return selectionStart_; }
    int selectionEnd() const { return selectionEnd_; }
    bool hasSelection() const { return hasSelection_; }

signals:
    void dragStarted();
    void dragMoved(int x);
    void dragEnded();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool dragging_ = false;
    bool hasSelection_ = false;
    int selectionStart_ = 0;
    int selectionEnd_ = 0;
};

} // namespace korvane

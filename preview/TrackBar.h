#pragma once

#include <QColor>
#include <QList>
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

    // Keyframe times in seconds, each drawn as a short mark where the bar shows that time;
    // none at all where they would lie closer than about 3 pixels apart on average.
    void setKeyframes(const QList<double>& seconds);
    const QList<double>& keyframes() const { return keyframes_; }
    bool keyframesTooDense() const;
    static const QColor kKeyframeTickColour;

    // Seam times in seconds (of a seam reel), each drawn as a green triangle over the bar
    // and a line across it, apart from the keyframe ticks and never left out for density.
    void setSeams(const QList<double>& seconds);
    const QList<double>& seams() const { return seams_; }
    // Where each seam's line is drawn, in the bar's own pixels.
    QList<int> seamMarkPositions() const;
    static const QColor kSeamMarkColour;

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
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override; // the tip in a new language
    void sliderChange(SliderChange change) override;

private:
    struct Scale {
        int left = 0; // x of the value 0
        int span = 0; // pixels from 0 to the maximum
        int centre = 0;
    };
    Scale scale() const;
    int xOf(double value, const Scale& scale) const;
    void updateKeyframeTip();

    QList<double> keyframes_;
    QList<double> seams_;
    bool dragging_ = false;
    bool hasSelection_ = false;
    int selectionStart_ = 0;
    int selectionEnd_ = 0;
};

} // namespace korvane

#pragma once

#include <QLabel>

// A label for a tab widget's corner that grows with its text but does not
// shrink. A corner widget whose size changes makes the tab widget lay
// itself out again and repaint itself whole, which is every control of the
// window; a line that changes with each move through the grid would do
// that at every key press. This one keeps a fixed size, the widest its
// texts have needed so far, so that a new text repaints the label alone,
// and the tab widget is laid out again only when a text needs more room.
class CornerLabel : public QLabel {
public:
    explicit CornerLabel(QWidget* parent = nullptr);

    // Sets the text, and grows the label where the text needs it.
    void setLine(const QString& text);

    // The size the label keeps: the tab widget places its corner widget by
    // this.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void fit(QSize needed);
};

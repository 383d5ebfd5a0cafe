#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class dlgInfo;
}

namespace korvane {

// The progress dialog of adding files. Hiding it (Cancel, Esc, the close
// box) is the only cancel signal the run watches.
class InfoForm : public QDialog {
    Q_OBJECT
public:
    explicit InfoForm(QWidget* parent = nullptr);
    ~InfoForm() override;

    void CancelBtnClick();

    Ui::dlgInfo* ui() const { return ui_.get(); }

signals:
    void hidden();

protected:
    void reject() override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::unique_ptr<Ui::dlgInfo> ui_;
};

} // namespace korvane

#pragma once

#include <QDialog>
#include <QList>
#include <QRect>

#include <memory>
#include <utility>

namespace Ui {
class frmAbout;
}

namespace korvane {

class Dialogs;

// The About box: product, version, what it does, and the address of the MEncoder program.
class AboutForm : public QDialog {
    Q_OBJECT
public:
    AboutForm(Dialogs& dialogs, QWidget* parent = nullptr);
    ~AboutForm() override;

    void lblEngineClick();

    Ui::frmAbout* ui() const { return ui_.get(); }

protected:
    void changeEvent(QEvent* event) override;

private:
    void fitTexts();

    std::unique_ptr<Ui::frmAbout> ui_;
    // Where the design puts the parts that fitTexts() moves and sizes.
    QList<std::pair<QWidget*, QRect>> designed_;
    Dialogs& dialogs_;
};

} // namespace korvane

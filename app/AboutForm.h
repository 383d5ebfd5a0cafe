#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class frmAbout;
}

namespace korvane {

class Dialogs;

// The About box: product, version, and the two web addresses.
class AboutForm : public QDialog {
    Q_OBJECT
public:
    AboutForm(Dialogs& dialogs, QWidget* parent = nullptr);
    ~AboutForm() override;

    void lblHomepageClick();
    void lblEngineClick();

    Ui::frmAbout* ui() const { return ui_.get(); }

private:
    std::unique_ptr<Ui::frmAbout> ui_;
    Dialogs& dialogs_;
};

} // namespace korvane

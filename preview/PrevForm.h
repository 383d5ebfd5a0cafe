#pragma once

#include <QStringList>
#include <QWidget>

#include <memory>

namespace Ui {
class frmPrev;
}

namespace korvane {

// The preview window. It lives as long as the program; the user cannot close it.
class PrevForm : public QWidget {
    Q_OBJECT
public:
    explicit PrevForm(QWidget* parent = nullptr);
    ~PrevForm() override;

    // Stops and empties the preview.
    void ResetPreview();

    // The preview file list: an empty entry 0, then the playlist's paths.
    void appendFileEntry(const QString& path);
    // Removes the entry; when it was the one shown, the preview is emptied.
    void removeFileEntry(int index);
    void exchangeFileEntries(int a, int b);
    QStringList fileEntries() const;

    Ui::frmPrev* ui() const { return ui_.get(); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::frmPrev> ui_;
};

} // namespace korvane

// The shell's own dialogs: About, Welcome and Preferences. Their controls
// carry object names (the preference value names, "WideScreen", "IconSize")
// so that tests can reach them.
#pragma once

#include <QDialog>
#include <map>
#include <string>

class QCheckBox;
class QLabel;
class QRadioButton;
class QSpinBox;

namespace lt {

class Device;
class PcTools;

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(Device& dev, QWidget* parent = nullptr);
};

class WelcomeDialog : public QDialog {
    Q_OBJECT
public:
    // `reports`: the vocabulary reports are there (their paragraphs are shown).
    WelcomeDialog(Device& dev, bool show_tips, bool reports, QWidget* parent = nullptr);
    bool show_tips() const;

private:
    QCheckBox* show_ = nullptr;
};

class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    PreferencesDialog(Device& dev, PcTools& tools, bool wide_screen, bool inches, QWidget* parent = nullptr);

    // After OK: writes each changed value (booleans by toggling, the icon size
    // when one size is chosen for all icons). Returns whether the wide-screen
    // choice changed, and the new choice in *wide.
    bool apply(bool* wide);

private:
    void update_size_text();

    Device& dev_;
    PcTools& tools_;
    bool inches_;
    std::map<std::string, QCheckBox*> boxes_;
    std::map<std::string, bool> initial_;
    QCheckBox* wide_ = nullptr;
    bool wide_initial_ = false;
    QRadioButton* one_size_ = nullptr;
    QRadioButton* actual_size_ = nullptr;
    QSpinBox* size_ = nullptr;
    QSpinBox* backup_mb_ = nullptr;
    QLabel* size_text_ = nullptr;
    int size_initial_ = 4;
};

}  // namespace lt

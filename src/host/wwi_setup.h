// The Write with Icons set-up dialog: the settings as check boxes, the icon
// size (0 to 10) with its size text, one size for all icons or each key's own
// size, and a preview of a key at the chosen size.
#pragma once

#include <QDialog>
#include <QImage>

class QCheckBox;
class QLabel;
class QRadioButton;
class QSpinBox;

namespace lt {

class Device;
struct WwiSettings;

class WwiSetupDialog : public QDialog {
    Q_OBJECT
public:
    // `sample`: a key picture for the preview; `us_keyboard`: inch sizes.
    WwiSetupDialog(Device& dev, const WwiSettings& s, QImage sample, bool us_keyboard, QWidget* parent = nullptr);
    void read(WwiSettings& s) const;
    QString size_text() const;

private:
    void update_size();

    QCheckBox *instructions_, *background_, *icons_only_, *core_only_, *choices_, *phrases_, *show_setup_;
    QRadioButton *one_size_, *actual_size_;
    QSpinBox* size_;
    QLabel *size_text_, *preview_;
    QImage sample_;
    bool us_;
};

}  // namespace lt

#pragma once

#include "ui/ClickLabel.h"

namespace korvane {

// A label showing a web address, drawn as a link, that reports clicks.
class LinkLabel : public ClickLabel {
    Q_OBJECT
public:
    explicit LinkLabel(QWidget* parent = nullptr);
};

} // namespace korvane

#pragma once
// The padlock a pane's caption shows while its session is protected by TLS:
// drawn here at the size asked for, in the caption's text colour.
#include <QColor>
#include <QPixmap>

QPixmap PadlockPixmap(int height, const QColor& colour);

#pragma once
// Toolbar icons: the desktop theme's, or where the theme has none, our own
// drawings of the same idea.
#include <QIcon>

enum class EToolbarIcon { kNew, kOpen, kSave, kGo, kDelete, kAbout, kContextHelp };

QIcon ToolbarIcon(EToolbarIcon icon);

#pragma once
// Our Signal type has members named emit and slots; Qt's keyword macros must not rewrite them. Included first
// by every file of ours that uses Qt (Q_SIGNALS, Q_SLOTS and Q_EMIT stay available).
#include <QtCore/qobjectdefs.h>
#undef signals
#undef slots
#undef emit

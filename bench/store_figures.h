// The gateway's store on this machine's disk: how fast it keeps a busy
// line's data, what a reading of the history takes, how fast what waited
// through an outage is replayed.
#pragma once

#include "figure_report.h"

void StoreFigures(FigureReport& report);

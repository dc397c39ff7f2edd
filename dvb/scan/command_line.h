/* chansweep's command line as a call: the forms, messages, output and exit statuses of the
   chansweep program, for programs that start it as a function. */
#ifndef CHANSWEEP_DVB_SCAN_COMMAND_LINE_H
#define CHANSWEEP_DVB_SCAN_COMMAND_LINE_H

#include "util/export.h"

CHANSWEEP_BEGIN_DECLS

/* Runs chansweep with argv[0] to argv[argc - 1] (argv[0] names the program): the found lines on
   standard output, diagnostics to the log; returns the exit status (0 done, 1 failed, 2 usage).
   A byte count that is not a number ends the process with status 1. */
CHANSWEEP_API int dvb_scan_command_line(int argc, char **argv) CHANSWEEP_NOEXCEPT;

CHANSWEEP_END_DECLS

#endif

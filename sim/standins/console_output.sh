#!/bin/bash
# Stand-in for the console switch script (/usr/orvane/console_output.sh): records the call.
. /run/camsim/bin/record.inc
camsim_record console_output.sh "$@"
camsim_reply console_output.sh

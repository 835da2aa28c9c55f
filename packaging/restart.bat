#!/bin/sh
# Starts the exam server of this installation again (stopping it first) and waits until it answers.
# The system's service zadiruze runs it; this asks the service over its control channel. Ends with
# 0 only when the server is back; otherwise with the reason on standard error, and a code that is
# not 0. Run by the process that ran stop.bat, it ends that process's stop.
dir=$(cd "$(dirname "$0")" && pwd)
exec "$dir/HarborService" restart

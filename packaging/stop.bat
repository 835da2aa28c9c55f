#!/bin/sh
# Stops the exam server of this installation and waits until it has gone. The system's service
# zadiruze runs it; this asks the service over its control channel (members of the group
# rurirovove only). Ends with 0 only when the server is stopped; otherwise with the service's reply
# or the reason it could not be asked on standard error, and a code that is not 0. The stop belongs
# to the process that runs this script (the client exporting, or a shell): when that process ends
# without restart.bat, the service starts the server again. While it runs, another's stop is refused.
dir=$(cd "$(dirname "$0")" && pwd)
exec "$dir/HarborService" stop

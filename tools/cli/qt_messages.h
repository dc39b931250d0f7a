// Qt's messages in lumacast-cli: warnings on standard error, debug and info lines (the document
// client's diagnostics) only with LUMACAST_CLI_DEBUG set; standard output carries the results.
#pragma once

// Installs the handler for this process.
void QuietQtDebugMessages();

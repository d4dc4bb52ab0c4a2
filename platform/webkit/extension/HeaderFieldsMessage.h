#pragma once
// What the engine tells its page processes about header fields: per page id, the address the page was
// loaded from and the fields it was loaded with. Sent at a process's start and whenever it changes.
#define ZD_HEADER_FIELDS_MESSAGE "zendarox.header-fields"
#define ZD_HEADER_FIELDS_TYPE "a(tsa{ss})"

#pragma once
// What follows a sign-in that the back end has confirmed: the cards are synchronised and the device record
// is sent and read back. The sign-in stands whatever happens here (the back end has spent the code), so
// failures are logged and never reported; the next synchronisation sends the device record again. Runs the
// calls on the calling thread, which must not be the main thread.
void completeSignedIn();

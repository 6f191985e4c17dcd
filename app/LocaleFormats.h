// The user's number format for the displays, taken once at start-up.
#pragma once

// Sets the run time's decimal separator from the system locale (a point or a
// comma; anything else keeps the point). Needs a QCoreApplication.
void ApplyUserLocaleFormats();

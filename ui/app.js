// The page controller arrives with the page itself; the engine already serves this file.

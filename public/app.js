// The page script's old address, kept for whatever still asks for it: the page
// itself loads /js/main.js, a native module.
import "./js/main.js";

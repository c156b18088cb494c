#pragma once
// Where a browser (or a database window) asks the main form to put the items it hands over. The
// main form decides what each position means for its target playlist: ipAuto takes the held
// modifier keys (Shift the top, Ctrl the end, else the cursor), ipCursor the grid's insertion
// point, ipNext right after what the players already hold, ipTop the first position, ipBottom
// the end.
enum TInsertPosition : int { ipAuto, ipCursor, ipNext, ipTop, ipBottom };

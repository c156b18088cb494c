CREATE TABLE item_icons (
  item INT REFERENCES items PRIMARY KEY,
  filename VARCHAR,
  data TEXT
);
INSERT INTO item_icons (item, filename, data) SELECT idx, iconfilename, icondata FROM items WHERE iconfilename IS NOT NULL;
ALTER TABLE items DROP COLUMN iconfilename;
ALTER TABLE items DROP COLUMN icondata;

ALTER TABLE playlist_categories RENAME TO subplaylists;

CREATE TABLE playlist_new (
  station INT NOT NULL REFERENCES stations,
  subplaylist INT NOT NULL DEFAULT 0,
  slot DATETIME,
  pos INT,
  item INT REFERENCES items,
  duration REAL DEFAULT NULL,
  xmltype VARCHAR DEFAULT NULL,
  xmldata TEXT DEFAULT NULL,
  starttime DATETIME DEFAULT NULL,
  timing VARCHAR DEFAULT NULL,
  fixtime TIME DEFAULT NULL,
  metadata TEXT DEFAULT NULL,
  PRIMARY KEY (station, subplaylist, slot, pos)
);
INSERT INTO playlist_new (station, subplaylist, slot, pos, item, duration, xmltype, xmldata, starttime, timing, fixtime, metadata)
  SELECT station, category, slot, pos, item, duration, xmltype, xmldata, starttime, timing, fixtime, metadata FROM playlist;
DROP TABLE playlist;
ALTER TABLE playlist_new RENAME TO playlist;

ALTER TABLE template_assignment RENAME COLUMN category TO subplaylist;

CREATE INDEX IF NOT EXISTS items_externalid ON items(externalid);

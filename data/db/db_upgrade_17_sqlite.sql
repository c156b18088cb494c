DROP TABLE IF EXISTS artists;
DROP TABLE IF EXISTS sequences;
DROP TABLE templateitem_attributes;
DROP TABLE templateitems;

CREATE TABLE playlist_new (
  station INT NOT NULL REFERENCES stations,
  category INT NOT NULL DEFAULT 0,
  slot TIMESTAMP,
  pos INT,
  item INT REFERENCES items,
  duration REAL DEFAULT NULL,
  xmltype VARCHAR DEFAULT NULL,
  xmldata TEXT DEFAULT NULL,
  starttime TIMESTAMP DEFAULT NULL,
  timing VARCHAR DEFAULT NULL,
  fixtime TIME DEFAULT NULL,
  metadata TEXT DEFAULT NULL,
  PRIMARY KEY (station, category, slot, pos)
);
INSERT INTO playlist_new (station, slot, pos, item, duration, xmltype, xmldata)
  SELECT station, slot, pos, item, duration, xmltype, xmldata FROM playlist;
DROP TABLE playlist;
ALTER TABLE playlist_new RENAME TO playlist;

CREATE TABLE template_assignment_new (
  station INT NOT NULL REFERENCES stations,
  category INT NOT NULL DEFAULT 0,
  weekday INT NOT NULL,
  hour INT NOT NULL,
  template INT NOT NULL references templates,
  PRIMARY KEY (station, category, weekday, hour)
);
INSERT INTO template_assignment_new (station, weekday, hour, template)
  SELECT station, weekday, hour, template FROM template_assignment;
DROP TABLE template_assignment;
ALTER TABLE template_assignment_new RENAME TO template_assignment;

ALTER TABLE templates ADD xmldata TEXT;

CREATE TABLE playlist_categories (
  idx INT PRIMARY KEY,
  name VARCHAR,
  groupname VARCHAR,
  target_duration INT NOT NULL DEFAULT 3600
);

ALTER TABLE playlistlog ADD studio VARCHAR;

CREATE TABLE item_attributes_new (
  item INT NOT NULL REFERENCES items,
  name VARCHAR NOT NULL,
  value VARCHAR,
  PRIMARY KEY (item, name)
);
INSERT OR IGNORE INTO item_attributes_new (item, name, value)
  SELECT item, name, value FROM item_attributes ORDER BY station IS NOT NULL, station;
DROP TABLE item_attributes;
ALTER TABLE item_attributes_new RENAME TO item_attributes;

CREATE TABLE item_folders_new (
  item INT NOT NULL REFERENCES items,
  folder INT NOT NULL REFERENCES folders,
  PRIMARY KEY (item, folder)
);
INSERT OR IGNORE INTO item_folders_new (item, folder) SELECT DISTINCT item, folder FROM item_folders;
DROP TABLE item_folders;
ALTER TABLE item_folders_new RENAME TO item_folders;

CREATE TABLE folders_new (
  idx INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INT DEFAULT NULL,
  name VARCHAR DEFAULT NULL,
  description TEXT
);
INSERT INTO folders_new (idx, parent, name, description)
  SELECT idx, parent, name, description FROM folders;
DROP TABLE folders;
ALTER TABLE folders_new RENAME TO folders;

CREATE TABLE folder_config_new (
  folder INT NOT NULL REFERENCES folders,
  station INT REFERENCES stations,
  name VARCHAR NOT NULL,
  value VARCHAR,
  PRIMARY KEY (folder, station, name)
);
INSERT OR IGNORE INTO folder_config_new (folder, station, name, value)
  SELECT folder, station, name, value FROM folder_config WHERE folder IS NOT NULL;
DROP TABLE folder_config;
ALTER TABLE folder_config_new RENAME TO folder_config;

CREATE INDEX IF NOT EXISTS playlist_stationitemslot ON playlist(station, item, slot);
CREATE INDEX IF NOT EXISTS item_folders_folder ON item_folders(folder);

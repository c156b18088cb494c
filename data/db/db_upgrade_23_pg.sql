ALTER TABLE playlist DROP COLUMN xmltype;
ALTER TABLE playlist DROP COLUMN metadata;
ALTER TABLE playlist DROP COLUMN starttime;
ALTER TABLE playlist ADD COLUMN state VARCHAR DEFAULT NULL;
ALTER TABLE playlist ADD COLUMN uniqueid VARCHAR DEFAULT NULL;

CREATE TABLE playlist_info (
  station INT NOT NULL REFERENCES stations,
  subplaylist INT NOT NULL DEFAULT 0,
  slot TIMESTAMP NOT NULL,
  version INT,
  edit_user VARCHAR,
  edit_computer VARCHAR,
  edit_time TIMESTAMP,
  duration DOUBLE PRECISION,
  has_underrun INT NOT NULL DEFAULT 0,
  has_error INT NOT NULL DEFAULT 0,
  PRIMARY KEY (station, subplaylist, slot)
);

DROP TABLE artistgroups;

ALTER TABLE playlistlog ADD COLUMN playlist_uniqueid VARCHAR;
ALTER TABLE playlistlog ADD COLUMN listeners_start INT;
ALTER TABLE playlistlog ADD COLUMN listeners_stop INT;

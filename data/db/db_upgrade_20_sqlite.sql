DROP TABLE item_artists;
ALTER TABLE items RENAME COLUMN artists TO artist;
ALTER TABLE items ADD updated TIMESTAMP;
ALTER TABLE items ADD storage INT REFERENCES storages;
ALTER TABLE items ADD filename VARCHAR;
UPDATE items SET
  storage=(SELECT f.storage FROM item_filenames f WHERE f.item=items.idx ORDER BY f.storage LIMIT 1),
  filename=(SELECT f.filename FROM item_filenames f WHERE f.item=items.idx ORDER BY f.storage LIMIT 1);
DROP TABLE item_filenames;
ALTER TABLE item_restrictions ADD not_before DATETIME;
ALTER TABLE item_restrictions ADD not_after DATETIME;
CREATE TABLE artistgroups (
  idx INT NOT NULL,
  artist VARCHAR NOT NULL
);

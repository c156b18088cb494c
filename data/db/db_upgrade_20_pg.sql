DROP TABLE item_artists;
ALTER TABLE items RENAME COLUMN artists TO artist;
ALTER TABLE items ADD COLUMN updated TIMESTAMP;
ALTER TABLE items ADD COLUMN storage INT REFERENCES storages;
ALTER TABLE items ADD COLUMN filename VARCHAR;
UPDATE items SET storage=f.storage, filename=f.filename
  FROM (SELECT DISTINCT ON (item) item, storage, filename FROM item_filenames ORDER BY item, storage) f
  WHERE f.item=items.idx;
DROP TABLE item_filenames;
ALTER TABLE item_restrictions ADD COLUMN not_before TIMESTAMP;
ALTER TABLE item_restrictions ADD COLUMN not_after TIMESTAMP;
CREATE TABLE artistgroups (
  idx INT NOT NULL,
  artist VARCHAR NOT NULL
);

CREATE TABLE IF NOT EXISTS item_search (
  item int PRIMARY KEY REFERENCES items(idx) ON DELETE CASCADE,
  search_vector tsvector NOT NULL
);

CREATE INDEX IF NOT EXISTS item_search_vector_gin ON item_search USING gin (search_vector);

CREATE OR REPLACE FUNCTION build_item_search_vector(p_item int) RETURNS tsvector
LANGUAGE sql AS $fn$
  SELECT
    setweight(to_tsvector('simple', coalesce(i.idx::text, '')), 'A') ||
    setweight(to_tsvector('simple', coalesce(i.externalid, '')), 'A') ||
    setweight(to_tsvector('simple', coalesce(i.title, '')), 'A') ||
    setweight(to_tsvector('simple', coalesce(i.artist, '')), 'A') ||
    setweight(to_tsvector('simple', coalesce(i.type, '')), 'B') ||
    setweight(to_tsvector('simple', coalesce(i.filename, '')), 'B') ||
    setweight(to_tsvector('simple', coalesce(i.comment, '')), 'C') ||
    setweight(to_tsvector('simple', coalesce(i.endtype, '')), 'C') ||
    setweight(to_tsvector('simple', coalesce(i.options, '')), 'C') ||
    setweight(to_tsvector('simple', coalesce(i.xmltype, '')), 'C') ||
    setweight(to_tsvector('simple', coalesce(i.xmldata, '')), 'D') ||
    setweight(to_tsvector('simple', coalesce(string_agg(a.name || ' ' || coalesce(a.value, ''), ' '), '')), 'B')
  FROM items i
  LEFT JOIN item_attributes a ON a.item = i.idx
  WHERE i.idx = p_item
  GROUP BY i.idx
$fn$;

CREATE OR REPLACE FUNCTION refresh_item_search(p_item int) RETURNS void
LANGUAGE sql AS $fn$
  INSERT INTO item_search (item, search_vector)
  VALUES (p_item, build_item_search_vector(p_item))
  ON CONFLICT (item) DO UPDATE SET search_vector = excluded.search_vector
$fn$;

CREATE OR REPLACE FUNCTION trg_refresh_item_search_from_items() RETURNS trigger
LANGUAGE plpgsql AS $fn$
BEGIN
  PERFORM refresh_item_search(NEW.idx);
  RETURN NEW;
END
$fn$;

CREATE OR REPLACE FUNCTION trg_refresh_item_search_from_item_attributes() RETURNS trigger
LANGUAGE plpgsql AS $fn$
BEGIN
  PERFORM refresh_item_search(coalesce(NEW.item, OLD.item));
  RETURN coalesce(NEW, OLD);
END
$fn$;

DROP TRIGGER IF EXISTS items_search_refresh ON items;
CREATE TRIGGER items_search_refresh
  AFTER INSERT OR UPDATE OF idx, externalid, title, artist, type, filename, comment, endtype, options, xmltype, xmldata
  ON items FOR EACH ROW EXECUTE FUNCTION trg_refresh_item_search_from_items();

DROP TRIGGER IF EXISTS item_attributes_search_refresh ON item_attributes;
CREATE TRIGGER item_attributes_search_refresh
  AFTER INSERT OR UPDATE OR DELETE ON item_attributes
  FOR EACH ROW EXECUTE FUNCTION trg_refresh_item_search_from_item_attributes();

INSERT INTO item_search (item, search_vector)
  SELECT idx, build_item_search_vector(idx) FROM items
  ON CONFLICT (item) DO UPDATE SET search_vector = excluded.search_vector;

DELETE FROM item_search s WHERE NOT EXISTS (SELECT 1 FROM items i WHERE i.idx = s.item);

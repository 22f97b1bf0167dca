-- The appliance shop's records: one table per category.
-- Run in a UTF-8 database: psql -d shop -f appliance-records-schema.sql
BEGIN;

CREATE SEQUENCE appliance_changes;

CREATE TABLE appliance_schema (version integer NOT NULL);

CREATE TABLE imports (
    hash text PRIMARY KEY,
    file text NOT NULL,
    records integer NOT NULL,
    imported_by text NOT NULL DEFAULT current_user,
    imported_at timestamptz NOT NULL DEFAULT now()
);

CREATE FUNCTION appliance_record_changed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    NEW.id := OLD.id;
    NEW.created_by := OLD.created_by;
    NEW.created_at := OLD.created_at;
    NEW.version := OLD.version + 1;
    NEW.changed_by := current_user;
    NEW.changed_at := now();
    NEW.change := nextval('appliance_changes');
    RETURN NEW;
END
$$;

-- One notification per statement: the table, the kind of change (insert,
-- update, remove for tombstones, delete for rows deleted outright), the
-- change number before the statement's first, and the changed ids; the ids
-- are left out when they would not fit a notification, and the change
-- number alone says where to read from.
CREATE FUNCTION appliance_records_notify() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
    ids text;
    rows bigint;
    first bigint;
    all_removed boolean;
    kind text := lower(TG_OP);
BEGIN
    SELECT count(*), min(change), bool_and(deleted) INTO rows, first, all_removed FROM changed;
    IF rows = 0 THEN
        RETURN NULL;
    END IF;
    IF kind = 'update' AND all_removed THEN
        kind := 'remove';
    END IF;
    -- 400 ids of up to 19 digits stay well inside a notification's 8000 bytes.
    ids := '';
    IF rows <= 400 THEN
        SELECT string_agg(id::text, ',' ORDER BY id) INTO ids FROM changed;
    END IF;
    PERFORM pg_notify('appliance_records',
                      TG_TABLE_NAME || ' ' || kind || ' ' || (first - 1)::text || ' ' || ids);
    RETURN NULL;
END
$$;

CREATE TABLE delivery (
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    cost integer NOT NULL DEFAULT 0,
    quantity integer NOT NULL DEFAULT 0,
    color text NOT NULL DEFAULT 'Red'
        CONSTRAINT delivery_color_one_line CHECK (strpos(color, ';') = 0 AND strpos(color, chr(13)) = 0 AND strpos(color, chr(10)) = 0),
    name text NOT NULL DEFAULT 'NoName'
        CONSTRAINT delivery_name_one_line CHECK (strpos(name, ';') = 0 AND strpos(name, chr(13)) = 0 AND strpos(name, chr(10)) = 0),
    mark text NOT NULL DEFAULT 'NoMark'
        CONSTRAINT delivery_mark_one_line CHECK (strpos(mark, ';') = 0 AND strpos(mark, chr(13)) = 0 AND strpos(mark, chr(10)) = 0),
    sellerid integer NOT NULL DEFAULT 0,
    rewardforseller integer NOT NULL DEFAULT 0,
    deliverycost integer NOT NULL DEFAULT 0,
    deliverytime integer NOT NULL DEFAULT 0,
    version integer NOT NULL DEFAULT 1,
    deleted boolean NOT NULL DEFAULT false,
    created_by text NOT NULL DEFAULT current_user,
    created_at timestamptz NOT NULL DEFAULT now(),
    changed_by text NOT NULL DEFAULT current_user,
    changed_at timestamptz NOT NULL DEFAULT now(),
    change bigint NOT NULL DEFAULT nextval('appliance_changes')
);
CREATE INDEX delivery_change ON delivery (change);
CREATE TRIGGER delivery_changed BEFORE UPDATE ON delivery FOR EACH ROW EXECUTE FUNCTION appliance_record_changed();
CREATE TRIGGER delivery_notify_insert AFTER INSERT ON delivery REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION appliance_records_notify();
CREATE TRIGGER delivery_notify_update AFTER UPDATE ON delivery REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION appliance_records_notify();
CREATE TRIGGER delivery_notify_delete AFTER DELETE ON delivery REFERENCING OLD TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION appliance_records_notify();

CREATE TABLE notdelivery (
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    cost integer NOT NULL DEFAULT 0,
    quantity integer NOT NULL DEFAULT 0,
    color text NOT NULL DEFAULT 'Red'
        CONSTRAINT notdelivery_color_one_line CHECK (strpos(color, ';') = 0 AND strpos(color, chr(13)) = 0 AND strpos(color, chr(10)) = 0),
    name text NOT NULL DEFAULT 'NoName'
        CONSTRAINT notdelivery_name_one_line CHECK (strpos(name, ';') = 0 AND strpos(name, chr(13)) = 0 AND strpos(name, chr(10)) = 0),
    mark text NOT NULL DEFAULT 'NoMark'
        CONSTRAINT notdelivery_mark_one_line CHECK (strpos(mark, ';') = 0 AND strpos(mark, chr(13)) = 0 AND strpos(mark, chr(10)) = 0),
    sellerid integer NOT NULL DEFAULT 0,
    rewardforseller integer NOT NULL DEFAULT 0,
    receptionpointnumber integer NOT NULL DEFAULT 0,
    version integer NOT NULL DEFAULT 1,
    deleted boolean NOT NULL DEFAULT false,
    created_by text NOT NULL DEFAULT current_user,
    created_at timestamptz NOT NULL DEFAULT now(),
    changed_by text NOT NULL DEFAULT current_user,
    changed_at timestamptz NOT NULL DEFAULT now(),
    change bigint NOT NULL DEFAULT nextval('appliance_changes')
);
CREATE INDEX notdelivery_change ON notdelivery (change);
CREATE TRIGGER notdelivery_changed BEFORE UPDATE ON notdelivery FOR EACH ROW EXECUTE FUNCTION appliance_record_changed();
CREATE TRIGGER notdelivery_notify_insert AFTER INSERT ON notdelivery REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION appliance_records_notify();
CREATE TRIGGER notdelivery_notify_update AFTER UPDATE ON notdelivery REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION appliance_records_notify();
CREATE TRIGGER notdelivery_notify_delete AFTER DELETE ON notdelivery REFERENCING OLD TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION appliance_records_notify();

CREATE TABLE discount (
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    cost integer NOT NULL DEFAULT 0,
    quantity integer NOT NULL DEFAULT 0,
    color text NOT NULL DEFAULT 'Red'
        CONSTRAINT discount_color_one_line CHECK (strpos(color, ';') = 0 AND strpos(color, chr(13)) = 0 AND strpos(color, chr(10)) = 0),
    name text NOT NULL DEFAULT 'NoName'
        CONSTRAINT discount_name_one_line CHECK (strpos(name, ';') = 0 AND strpos(name, chr(13)) = 0 AND strpos(name, chr(10)) = 0),
    mark text NOT NULL DEFAULT 'NoMark'
        CONSTRAINT discount_mark_one_line CHECK (strpos(mark, ';') = 0 AND strpos(mark, chr(13)) = 0 AND strpos(mark, chr(10)) = 0),
    salereceptionpointnumber integer NOT NULL DEFAULT 0,
    salequant integer NOT NULL DEFAULT 0,
    salesellerid integer NOT NULL DEFAULT 0,
    discountcost integer NOT NULL DEFAULT 0,
    discountname text NOT NULL DEFAULT 'NoName'
        CONSTRAINT discount_discountname_one_line CHECK (strpos(discountname, ';') = 0 AND strpos(discountname, chr(13)) = 0 AND strpos(discountname, chr(10)) = 0),
    version integer NOT NULL DEFAULT 1,
    deleted boolean NOT NULL DEFAULT false,
    created_by text NOT NULL DEFAULT current_user,
    created_at timestamptz NOT NULL DEFAULT now(),
    changed_by text NOT NULL DEFAULT current_user,
    changed_at timestamptz NOT NULL DEFAULT now(),
    change bigint NOT NULL DEFAULT nextval('appliance_changes')
);
CREATE INDEX discount_change ON discount (change);
CREATE TRIGGER discount_changed BEFORE UPDATE ON discount FOR EACH ROW EXECUTE FUNCTION appliance_record_changed();
CREATE TRIGGER discount_notify_insert AFTER INSERT ON discount REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION appliance_records_notify();
CREATE TRIGGER discount_notify_update AFTER UPDATE ON discount REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION appliance_records_notify();
CREATE TRIGGER discount_notify_delete AFTER DELETE ON discount REFERENCING OLD TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION appliance_records_notify();

CREATE TABLE gift (
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    cost integer NOT NULL DEFAULT 0,
    quantity integer NOT NULL DEFAULT 0,
    color text NOT NULL DEFAULT 'Red'
        CONSTRAINT gift_color_one_line CHECK (strpos(color, ';') = 0 AND strpos(color, chr(13)) = 0 AND strpos(color, chr(10)) = 0),
    name text NOT NULL DEFAULT 'NoName'
        CONSTRAINT gift_name_one_line CHECK (strpos(name, ';') = 0 AND strpos(name, chr(13)) = 0 AND strpos(name, chr(10)) = 0),
    mark text NOT NULL DEFAULT 'NoMark'
        CONSTRAINT gift_mark_one_line CHECK (strpos(mark, ';') = 0 AND strpos(mark, chr(13)) = 0 AND strpos(mark, chr(10)) = 0),
    salereceptionpointnumber integer NOT NULL DEFAULT 0,
    salequant integer NOT NULL DEFAULT 0,
    salesellerid integer NOT NULL DEFAULT 0,
    costgift integer NOT NULL DEFAULT 0,
    namegift text NOT NULL DEFAULT 'NoName'
        CONSTRAINT gift_namegift_one_line CHECK (strpos(namegift, ';') = 0 AND strpos(namegift, chr(13)) = 0 AND strpos(namegift, chr(10)) = 0),
    version integer NOT NULL DEFAULT 1,
    deleted boolean NOT NULL DEFAULT false,
    created_by text NOT NULL DEFAULT current_user,
    created_at timestamptz NOT NULL DEFAULT now(),
    changed_by text NOT NULL DEFAULT current_user,
    changed_at timestamptz NOT NULL DEFAULT now(),
    change bigint NOT NULL DEFAULT nextval('appliance_changes')
);
CREATE INDEX gift_change ON gift (change);
CREATE TRIGGER gift_changed BEFORE UPDATE ON gift FOR EACH ROW EXECUTE FUNCTION appliance_record_changed();
CREATE TRIGGER gift_notify_insert AFTER INSERT ON gift REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION appliance_records_notify();
CREATE TRIGGER gift_notify_update AFTER UPDATE ON gift REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION appliance_records_notify();
CREATE TRIGGER gift_notify_delete AFTER DELETE ON gift REFERENCING OLD TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION appliance_records_notify();

CREATE TABLE util (
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    cost integer NOT NULL DEFAULT 0,
    quantity integer NOT NULL DEFAULT 0,
    color text NOT NULL DEFAULT 'Red'
        CONSTRAINT util_color_one_line CHECK (strpos(color, ';') = 0 AND strpos(color, chr(13)) = 0 AND strpos(color, chr(10)) = 0),
    name text NOT NULL DEFAULT 'NoName'
        CONSTRAINT util_name_one_line CHECK (strpos(name, ';') = 0 AND strpos(name, chr(13)) = 0 AND strpos(name, chr(10)) = 0),
    mark text NOT NULL DEFAULT 'NoMark'
        CONSTRAINT util_mark_one_line CHECK (strpos(mark, ';') = 0 AND strpos(mark, chr(13)) = 0 AND strpos(mark, chr(10)) = 0),
    defectlevel integer NOT NULL DEFAULT 0,
    defectcause text NOT NULL DEFAULT 'Unknown defect'
        CONSTRAINT util_defectcause_one_line CHECK (strpos(defectcause, ';') = 0 AND strpos(defectcause, chr(13)) = 0 AND strpos(defectcause, chr(10)) = 0),
    utilcost integer NOT NULL DEFAULT 0,
    weight integer NOT NULL DEFAULT 0,
    version integer NOT NULL DEFAULT 1,
    deleted boolean NOT NULL DEFAULT false,
    created_by text NOT NULL DEFAULT current_user,
    created_at timestamptz NOT NULL DEFAULT now(),
    changed_by text NOT NULL DEFAULT current_user,
    changed_at timestamptz NOT NULL DEFAULT now(),
    change bigint NOT NULL DEFAULT nextval('appliance_changes')
);
CREATE INDEX util_change ON util (change);
CREATE TRIGGER util_changed BEFORE UPDATE ON util FOR EACH ROW EXECUTE FUNCTION appliance_record_changed();
CREATE TRIGGER util_notify_insert AFTER INSERT ON util REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION appliance_records_notify();
CREATE TRIGGER util_notify_update AFTER UPDATE ON util REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION appliance_records_notify();
CREATE TRIGGER util_notify_delete AFTER DELETE ON util REFERENCING OLD TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION appliance_records_notify();

CREATE TABLE repair (
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    cost integer NOT NULL DEFAULT 0,
    quantity integer NOT NULL DEFAULT 0,
    color text NOT NULL DEFAULT 'Red'
        CONSTRAINT repair_color_one_line CHECK (strpos(color, ';') = 0 AND strpos(color, chr(13)) = 0 AND strpos(color, chr(10)) = 0),
    name text NOT NULL DEFAULT 'NoName'
        CONSTRAINT repair_name_one_line CHECK (strpos(name, ';') = 0 AND strpos(name, chr(13)) = 0 AND strpos(name, chr(10)) = 0),
    mark text NOT NULL DEFAULT 'NoMark'
        CONSTRAINT repair_mark_one_line CHECK (strpos(mark, ';') = 0 AND strpos(mark, chr(13)) = 0 AND strpos(mark, chr(10)) = 0),
    defectlevel integer NOT NULL DEFAULT 0,
    defectcause text NOT NULL DEFAULT 'Unknown defect'
        CONSTRAINT repair_defectcause_one_line CHECK (strpos(defectcause, ';') = 0 AND strpos(defectcause, chr(13)) = 0 AND strpos(defectcause, chr(10)) = 0),
    repairtime integer NOT NULL DEFAULT 0,
    repairdifficult text NOT NULL DEFAULT 'Unknown difficult'
        CONSTRAINT repair_repairdifficult_one_line CHECK (strpos(repairdifficult, ';') = 0 AND strpos(repairdifficult, chr(13)) = 0 AND strpos(repairdifficult, chr(10)) = 0),
    version integer NOT NULL DEFAULT 1,
    deleted boolean NOT NULL DEFAULT false,
    created_by text NOT NULL DEFAULT current_user,
    created_at timestamptz NOT NULL DEFAULT now(),
    changed_by text NOT NULL DEFAULT current_user,
    changed_at timestamptz NOT NULL DEFAULT now(),
    change bigint NOT NULL DEFAULT nextval('appliance_changes')
);
CREATE INDEX repair_change ON repair (change);
CREATE TRIGGER repair_changed BEFORE UPDATE ON repair FOR EACH ROW EXECUTE FUNCTION appliance_record_changed();
CREATE TRIGGER repair_notify_insert AFTER INSERT ON repair REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION appliance_records_notify();
CREATE TRIGGER repair_notify_update AFTER UPDATE ON repair REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION appliance_records_notify();
CREATE TRIGGER repair_notify_delete AFTER DELETE ON repair REFERENCING OLD TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION appliance_records_notify();

INSERT INTO appliance_schema (version) VALUES (1);
COMMIT;

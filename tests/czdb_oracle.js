// Reads a CZDB file with the publisher-compatible readers from the npm
// registry: argv[2] is the node_modules folder, argv[3] the mode, argv[4]
// the file; the key comes in the environment (IPCONV_CZDB_ORACLE_KEY).
//   search  czdb: standard input holds one address a line; prints what
//           its B-tree search finds for each, or "-" for nothing (its
//           in-memory search must agree, else it ends with status 1)
//   dump    @ipdb/czdb: prints every range it walks, as
//           "START<TAB>END<TAB>LOCATION"
'use strict';
const fs = require('fs');
const path = require('path');

const modules = process.argv[2];
const mode = process.argv[3];
const file = process.argv[4];
const key = process.env.IPCONV_CZDB_ORACLE_KEY;
const out = [];
if (mode === 'search') {
  const czdb = require(path.join(modules, 'czdb'));
  const onDisk = new czdb.default(file, czdb.QueryType.BTREE, key);
  const inMemory = new czdb.default(file, czdb.QueryType.MEMORY, key);
  for (const line of fs.readFileSync(0, 'utf8').split('\n')) {
    if (line === '') continue;
    const found = onDisk.search(line);
    if (found !== inMemory.search(line)) {
      process.stderr.write(`${line}: the two searches differ\n`);
      process.exit(1);
    }
    out.push(found === null ? '-' : found);
  }
  onDisk.close();
} else if (mode === 'dump') {
  const Reader = require(path.join(modules, '@ipdb', 'czdb')).default;
  const reader = new Reader(file, key);
  reader.dump(({ startIp, endIp, regionInfo }) => out.push(`${startIp}\t${endIp}\t${regionInfo}`));
  reader.close();
} else {
  throw new Error(`no mode ${mode}`);
}
process.stdout.write(out.length === 0 ? '' : out.join('\n') + '\n');

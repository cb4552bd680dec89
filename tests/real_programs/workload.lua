-- Churns tables, strings and closures through Lua's collector and checks
-- what it computes. Usage: lua5.4 workload.lua SCALE. Each check prints
-- "ok: ..." or "FAIL: ..."; the other lines are results that must not
-- change from one allocator to another.
local scale = tonumber(arg[1]) or 1

local function check(name, good)
  print((good and "ok: " or "FAIL: ") .. name)
end

-- Binary trees: many small tables made and dropped, the classic collector load.
local function make_tree(depth)
  if depth == 0 then return {} end
  depth = depth - 1
  return { make_tree(depth), make_tree(depth) }
end
local function count_nodes(tree)
  if tree[1] == nil then return 1 end
  return 1 + count_nodes(tree[1]) + count_nodes(tree[2])
end
local depth = 12 + scale
local long_lived = make_tree(depth)
local total = 0
for d = 4, depth, 2 do
  local iterations = 1 << (depth - d + 4)
  local nodes = 0
  for _ = 1, iterations do
    nodes = nodes + count_nodes(make_tree(d))
  end
  total = total + nodes
  check(("trees of depth %d"):format(d), nodes == iterations * ((1 << (d + 1)) - 1))
end
check("long-lived tree", count_nodes(long_lived) == (1 << (depth + 1)) - 1)
print("tree nodes", total)

-- Strings: building, formatting, substitution and concatenation.
local pieces = {}
local rounds = 20000 * scale
for i = 1, rounds do
  pieces[#pieces + 1] = ("%05d:%s"):format(i, ("x"):rep(i % 17))
end
local joined = table.concat(pieces, ",")
local expected_length = rounds - 1
for i = 1, rounds do
  expected_length = expected_length + 6 + i % 17
end
check("joined string length", #joined == expected_length)
local replaced, count = joined:gsub("x+", function(s) return #s end)
print("replaced", #replaced, count)
local words = {}
for word in joined:gmatch("%d+") do
  words[#words + 1] = word
end
table.sort(words, function(a, b) return a > b end)
print("largest numbers", words[1], words[2], words[3])
local text = ""
for i = 1, 2000 * scale do
  text = text .. string.char(65 + i % 26)
  if #text > 4096 then text = text:sub(2048) end
end
print("rolling text", #text, text:sub(1, 16))

-- Closures: counters and accumulators captured in many short-lived functions.
local function counter(start)
  local n = start
  return function(step)
    n = n + step
    return n
  end
end
local sum = 0
for i = 1, 50000 * scale do
  local c = counter(i)
  c(1)
  sum = sum + c(i % 7)
end
local expected_sum = 0
for i = 1, 50000 * scale do
  expected_sum = expected_sum + i + 1 + i % 7
end
check("closure counters", sum == expected_sum)
local adders = {}
for i = 1, 1000 do
  adders[i] = function(x) return x + i end
end
local folded = 0
for _ = 1, 20 * scale do
  for i = 1, #adders do
    folded = adders[i](folded) % 1000003
  end
end
print("folded", folded)

-- Tables as maps and arrays that grow, shrink and are rebuilt.
local map = {}
for i = 1, 100000 * scale do
  map["key" .. i] = i
  if i % 3 == 0 then map["key" .. (i // 3)] = nil end
end
local keys, key_sum = 0, 0
for _, v in pairs(map) do
  keys = keys + 1
  key_sum = key_sum + v
end
print("map", keys, key_sum)
local array = {}
for i = 1, 200000 * scale do array[i] = i * 3 % 1009 end
local kept = {}
for i = 2, #array, 2 do kept[#kept + 1] = array[i] end
array = kept
for _ = 1, 200 * scale do table.remove(array, 1) end
table.sort(array)
print("array", #array, array[1], array[#array], array[#array // 2])

collectgarbage("collect")
check("collector ran", collectgarbage("count") > 0)

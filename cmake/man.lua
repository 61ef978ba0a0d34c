-- Turns a reference page of docs/ into a man page: its title becomes the NAME section, the
-- sections take the man page's upper-case headings, and links to other pages become their
-- text (a reference page: its man page's name).
local function upper(inlines)
  return pandoc.Str(pandoc.utils.stringify(inlines):upper())
end

function Header(el)
  if el.level == 1 then
    -- "vandrel-nand: the board operations tool" -> NAME: "vandrel-nand - the board operations tool"
    local text = pandoc.utils.stringify(el.content)
    local name, what = text:match("^([%w%-]+): (.*)$")
    return {pandoc.Header(1, pandoc.Str("NAME")),
            pandoc.Para({pandoc.Str(name or text), pandoc.Space(), pandoc.Str("\u{2014}"),
                         pandoc.Space(), pandoc.Str(what or "")})}
  end
  if el.level == 2 then return pandoc.Header(1, upper(el.content)) end
  return pandoc.Header(el.level - 1, el.content)
end

function Link(el)
  local page = el.target:match("^([%w%-]+)%.md")
  if page == "vandrel" or page == "vandrel-nand" or page == "vandrel-sim" then
    return {pandoc.Strong({pandoc.Str(page)}), pandoc.Str("(1)")}
  end
  return el.content
end

-- Pictures belong to the HTML pages.
function Image(el)
  return el.caption
end

# brasolo_embed(target dir...): builds the files below each folder into target.
function(brasolo_embed target)
endfunction()

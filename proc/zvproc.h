/* placeholder: the process layer's declarations */
